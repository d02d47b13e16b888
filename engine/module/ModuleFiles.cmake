# Module files written by the build.
#
#   farscope_module_file(<FILE> DESCRIPTOR <function> LIBS <libraries>)
#
# builds a small writer program that links <libraries> (the module's own library) and calls
# `const machine::ModuleDescriptor* <function>()`, and runs it to write <FILE> into
# FARSCOPE_MODULE_DIR. Every such file is part of the target `module_files` (built by default).
# The program that loads the module registers the same descriptor with machine::RegisterModule.
set(FARSCOPE_MODULE_DIR ${PROJECT_BINARY_DIR}/modules CACHE INTERNAL
    "Folder the build writes the module files into")
set(FARSCOPE_MODWRITER_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/modwriter_main.cc.in CACHE INTERNAL
    "Source template of the module-file writers")
if(NOT TARGET module_files)
  add_custom_target(module_files ALL)
endif()

function(farscope_module_file file)
  cmake_parse_arguments(M "" "DESCRIPTOR" "LIBS" ${ARGN})
  if(NOT M_DESCRIPTOR)
    message(FATAL_ERROR "farscope_module_file(${file}): DESCRIPTOR is required")
  endif()
  string(MAKE_C_IDENTIFIER "${file}" stem)
  set(MODULE_DESCRIPTOR ${M_DESCRIPTOR})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/modwriter_${stem}.cc)
  configure_file(${FARSCOPE_MODWRITER_TEMPLATE} ${source} @ONLY)
  add_executable(modwriter_${stem} ${source})
  target_link_libraries(modwriter_${stem} PRIVATE modwriter ${M_LIBS})
  set(output ${FARSCOPE_MODULE_DIR}/${file})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FARSCOPE_MODULE_DIR}
    COMMAND modwriter_${stem} ${output}
    DEPENDS modwriter_${stem}
    COMMENT "Writing module file ${file}"
    VERBATIM)
  add_custom_target(modfile_${stem} DEPENDS ${output})
  add_dependencies(module_files modfile_${stem})
endfunction()
