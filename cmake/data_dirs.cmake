# Where the data files are installed, relative to the prefix (Debian's games
# put them in share/games/stakblok), and what the program knows of it: the
# full path, and the path from the program's own folder, so that a copy
# moved with its tree still finds its data first.
set(STAKBLOK_DATADIR "${CMAKE_INSTALL_DATADIR}/stakblok" CACHE STRING
    "Folder of the data files, relative to the install prefix")
if(IS_ABSOLUTE "${STAKBLOK_DATADIR}")
  set(stakblok_data_full "${STAKBLOK_DATADIR}")
else()
  set(stakblok_data_full "${CMAKE_INSTALL_PREFIX}/${STAKBLOK_DATADIR}")
endif()
file(RELATIVE_PATH stakblok_data_from_program "${CMAKE_INSTALL_FULL_BINDIR}" "${stakblok_data_full}")
add_compile_definitions(STAKBLOK_DATA_DIR="${stakblok_data_full}"
                        STAKBLOK_DATA_FROM_PROGRAM="${stakblok_data_from_program}")
