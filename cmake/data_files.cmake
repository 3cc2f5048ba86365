# The data files, built from their readable sources in data/ by mkdata into
# the build directory: a target `target` that makes them, run by `mkdata`
# (a target's name, or the path of one built for this machine). Their paths
# are left in `data_files`.
function(stakblok_data_files target mkdata)
  set(files)
  foreach(kind font shapes description)
    if(kind STREQUAL "font")
      set(output ${CMAKE_BINARY_DIR}/STAKBLOK.FNT)
    elseif(kind STREQUAL "shapes")
      set(output ${CMAKE_BINARY_DIR}/STAKBLOK.SHP)
    else()
      set(output ${CMAKE_BINARY_DIR}/STAKBLOK.DSC)
    endif()
    set(source ${PROJECT_SOURCE_DIR}/data/${kind}.txt)
    add_custom_command(OUTPUT ${output} COMMAND ${mkdata} ${kind} ${source} ${output} DEPENDS ${mkdata} ${source}
                       COMMENT "Building ${output}" VERBATIM)
    list(APPEND files ${output})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${files})
  set(data_files ${files} PARENT_SCOPE)
endfunction()
