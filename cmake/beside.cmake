# quenzo_copy_beside(TARGET file...): a target of the default build that
# copies each file into bin/, beside the worker, and again whenever the file
# changes: for what the worker loads or starts from its own folder (the CPU
# back-ends, the kit programs and their libraries).
function(quenzo_copy_beside target)
  set(copies "")
  foreach(source ${ARGN})
    get_filename_component(name "${source}" NAME)
    set(copy "${CMAKE_BINARY_DIR}/bin/${name}")
    add_custom_command(OUTPUT "${copy}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/bin"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${copy}"
      DEPENDS "${source}" VERBATIM)
    list(APPEND copies "${copy}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${copies})
endfunction()
