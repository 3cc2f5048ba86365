# Installing: the program, its data files, the desktop entry with its icons,
# the AppStream metainfo and the manual page; and the build's tools that make
# the icons, the manual page and the README's pictures.
#
#   PREFIX/bin/stakblok
#   PREFIX/bin/stakblok-server (where it is built)
#   PREFIX/share/stakblok/STAKBLOK.SHP, .FNT, .DSC (STAKBLOK_DATADIR)
#   PREFIX/share/applications/stakblok.desktop
#   PREFIX/share/icons/hicolor/NxN/apps/stakblok.png   N = 16 32 48 64 128 256
#   PREFIX/share/metainfo/org.example.stakblok.metainfo.xml
#   PREFIX/share/man/man6/stakblok.6
#   PREFIX/share/man/man6/stakblok-server.6 (where the server is built)

# The manual page, from the same description of options, keys and files as
# --help.
add_executable(mkman ${PROJECT_SOURCE_DIR}/tools/mkman.cpp)
target_link_libraries(mkman PRIVATE stakblok_core)
set(stakblok_manual_page ${CMAKE_BINARY_DIR}/stakblok.6)
add_custom_command(OUTPUT ${stakblok_manual_page} COMMAND mkman ${stakblok_manual_page} DEPENDS mkman
                   COMMENT "Building the manual page stakblok.6" VERBATIM)

# The icon at every size of the hicolor theme, scaled by whole pixels from
# its 16 x 16 source.
add_executable(mkicon ${PROJECT_SOURCE_DIR}/tools/mkicon.cpp)
target_link_libraries(mkicon PRIVATE stakblok_posix)
set(stakblok_icon_sizes 16 32 48 64 128 256)
set(stakblok_icon_source ${PROJECT_SOURCE_DIR}/data/icon.txt)
set(stakblok_icons)
foreach(size ${stakblok_icon_sizes})
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/stakblok.png)
  add_custom_command(OUTPUT ${icon}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
                     COMMAND mkicon ${stakblok_icon_source} ${icon} ${size}
                     DEPENDS mkicon ${stakblok_icon_source} COMMENT "Building the ${size} x ${size} icon" VERBATIM)
  list(APPEND stakblok_icons ${icon})
endforeach()
add_custom_target(stakblok_desktop_files ALL DEPENDS ${stakblok_manual_page} ${stakblok_icons})

# Screenshots scaled as the window shows them, for the README (make screenshots).
add_executable(scaleshot ${PROJECT_SOURCE_DIR}/tools/scaleshot.cpp)
target_link_libraries(scaleshot PRIVATE stakblok_posix)

install(TARGETS stakblok RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The score server beside the game, which it runs to verify, and its manual
# page, from its --help.
if(TARGET stakblok-server)
  install(TARGETS stakblok-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_executable(mkserverman ${PROJECT_SOURCE_DIR}/tools/mkserverman.cpp)
  target_link_libraries(mkserverman PRIVATE stakblok_server)
  set(stakblok_server_manual_page ${CMAKE_BINARY_DIR}/stakblok-server.6)
  add_custom_command(OUTPUT ${stakblok_server_manual_page} COMMAND mkserverman ${stakblok_server_manual_page}
                     DEPENDS mkserverman COMMENT "Building the manual page stakblok-server.6" VERBATIM)
  add_custom_target(stakblok_server_manual_page ALL DEPENDS ${stakblok_server_manual_page})
  install(FILES ${stakblok_server_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
endif()
install(FILES ${data_files} DESTINATION ${STAKBLOK_DATADIR})
foreach(size ${stakblok_icon_sizes})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/stakblok.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/dist/org.example.stakblok.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${stakblok_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The desktop entry names the program and its data directory by their full
# paths, which are known only when installing (cmake --install --prefix):
# the desktop's menu then starts the game whether or not the program's
# folder is on its PATH, in the folder that holds the data, so the game
# finds its files at once even when the home folder lies on another
# filesystem than the installed data.
set(stakblok_desktop_code [=[
  function(stakblok_full_path relative result)
    if(IS_ABSOLUTE "${relative}")
      set(${result} "${relative}" PARENT_SCOPE)
    else()
      set(${result} "${CMAKE_INSTALL_PREFIX}/${relative}" PARENT_SCOPE)
    endif()
  endfunction()
  stakblok_full_path("@CMAKE_INSTALL_BINDIR@/stakblok" program)
  stakblok_full_path("@STAKBLOK_DATADIR@" data)
  # Exec's argument quoting, then the escapes of every string value.
  set(exec "${program}")
  if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    set(exec "\"${exec}\"")
  endif()
  string(REPLACE "%" "%%" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\\" "\\\\" data "${data}")
  set(STAKBLOK_EXEC "${exec}")
  set(STAKBLOK_PROGRAM "${program}")
  set(STAKBLOK_DATA "${data}")
  file(READ "@PROJECT_SOURCE_DIR@/dist/stakblok.desktop.in" entry)
  string(CONFIGURE "${entry}" entry @ONLY)
  stakblok_full_path("@CMAKE_INSTALL_DATADIR@/applications" applications)
  set(target "$ENV{DESTDIR}${applications}/stakblok.desktop")
  message(STATUS "Installing: ${target}")
  file(WRITE "${target}" "${entry}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
]=])
string(CONFIGURE "${stakblok_desktop_code}" stakblok_desktop_code @ONLY)
install(CODE "${stakblok_desktop_code}")
