# Module files written by the build, from the table of modules (modules.cmake at the top).
#
# Each module file is written by a small program that links the module's library and calls its
# descriptor function. A module of the program goes into FARSCOPE_MODULE_DIR, beside the program,
# and into FARSCOPE_TEST_MODULE_DIR; a module of the tests only into FARSCOPE_TEST_MODULE_DIR.
# Every file is part of the target `module_files` (built by default); a test that loads module
# files says so with farscope_test(... MODULE_FILES) and finds them in FARSCOPE_TEST_MODULE_DIR.
set(FARSCOPE_MODULE_DIR ${PROJECT_BINARY_DIR}/modules CACHE INTERNAL
    "Folder of the program and its module files")
set(FARSCOPE_TEST_MODULE_DIR ${PROJECT_BINARY_DIR}/tests/modules CACHE INTERNAL
    "Folder of every module file, the tests' own among them")
set(FARSCOPE_MODWRITER_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/modwriter_main.cc.in CACHE INTERNAL
    "Source template of the module-file writers")
add_custom_target(module_files ALL)

# One module file, written into each of the folders given after the descriptor.
function(farscope_module_file library file descriptor)
  string(MAKE_C_IDENTIFIER "${file}" stem)
  set(MODULE_DESCRIPTOR ${descriptor})
  set(source ${PROJECT_BINARY_DIR}/modwriters/modwriter_${stem}.cc)
  configure_file(${FARSCOPE_MODWRITER_TEMPLATE} ${source} @ONLY)
  add_executable(modwriter_${stem} ${source})
  target_link_libraries(modwriter_${stem} PRIVATE modwriter ${library})
  set(outputs)
  set(commands)
  foreach(folder ${ARGN})
    list(APPEND outputs ${folder}/${file})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                         COMMAND modwriter_${stem} ${folder}/${file})
  endforeach()
  add_custom_command(OUTPUT ${outputs} ${commands}
    DEPENDS modwriter_${stem}
    COMMENT "Writing module file ${file}"
    VERBATIM)
  add_custom_target(modfile_${stem} DEPENDS ${outputs})
  add_dependencies(module_files modfile_${stem})
endfunction()

# Every row of the two tables. The program's modules are linked into `farscope`, which registers
# their descriptors (host/main/linkedmodules.cc.in) and is built with their module files.
function(farscope_modules)
  set(declarations "")
  set(functions "")
  set(rows ${FARSCOPE_MODULES})
  while(rows)
    list(POP_FRONT rows library file descriptor)
    farscope_module_file(${library} ${file} ${descriptor}
                         ${FARSCOPE_MODULE_DIR} ${FARSCOPE_TEST_MODULE_DIR})
    string(MAKE_C_IDENTIFIER "${file}" stem)
    target_link_libraries(farscope PRIVATE ${library})
    add_dependencies(farscope modfile_${stem})
    string(APPEND declarations "const machine::ModuleDescriptor* ${descriptor}();\n")
    string(APPEND functions "    ${descriptor},\n")
  endwhile()
  set(rows ${FARSCOPE_TEST_MODULES})
  while(rows)
    list(POP_FRONT rows library file descriptor)
    farscope_module_file(${library} ${file} ${descriptor} ${FARSCOPE_TEST_MODULE_DIR})
  endwhile()
  set(MODULE_DECLARATIONS ${declarations})
  set(MODULE_FUNCTIONS ${functions})
  set(source ${PROJECT_BINARY_DIR}/linkedmodules.cc)
  configure_file(${PROJECT_SOURCE_DIR}/host/main/linkedmodules.cc.in ${source} @ONLY)
  target_sources(farscope PRIVATE ${source})
endfunction()
