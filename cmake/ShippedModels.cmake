# The model files shipped with the build and the installation: models/*.dat and their
# models/catalog.json, which the model store installs from before it downloads anything.
file(GLOB TAVRIN_SHIPPED_MODEL_FILES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/models/*.dat ${PROJECT_SOURCE_DIR}/models/catalog.json)

# tavrin_copy_shipped_models(<target> <folder>): a target, part of ALL, that keeps copies of
# the shipped model files in <folder> of the build tree.
function(tavrin_copy_shipped_models target folder)
  set(copies)
  foreach(source ${TAVRIN_SHIPPED_MODEL_FILES})
    get_filename_component(file_name ${source} NAME)
    set(copy ${folder}/${file_name})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${copy}
      DEPENDS ${source}
      COMMENT "Shipping model file ${file_name} to ${folder}"
      VERBATIM)
    list(APPEND copies ${copy})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${copies})
endfunction()
