# Shared build settings for every library, program and test of the tree.
add_library(volc_flags INTERFACE)
target_compile_options(volc_flags INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wformat=2 -Wshadow>
  # GCC 12 at -O3 reports std::string concatenation as overlapping memcpy (a known false positive).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(VOLC_WERROR)
  target_compile_options(volc_flags INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
endif()
if(VOLC_SANITIZE)
  target_compile_options(volc_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(volc_flags INTERFACE -fsanitize=address,undefined)
endif()
if(VOLC_FUZZ)
  target_compile_options(volc_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(volc_flags INTERFACE -fsanitize=address,undefined)
endif()
if(MINGW)
  target_link_options(volc_flags INTERFACE -static)
endif()

# volc_program(name lib): the executable `name` from name/main.cpp, linked with its
# library, placed in bin/ of the build tree and of the installation.
function(volc_program name lib)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${lib} volc_flags)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VOLC_BIN_DIR})
  add_dependencies(${name} volc_catalogues)
  # The tools run thousands of times a day: without libstdc++ to load, each start is cheaper.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VOLC_SANITIZE AND NOT MINGW)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# volc_unit_tests(name sources... LIBS libs...): a GoogleTest binary whose program_exit throws.
function(volc_unit_tests name)
  cmake_parse_arguments(U "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VOLC_TESTS)
    return()
  endif()
  add_executable(${name} ${U_SOURCES})
  target_link_libraries(${name} PRIVATE ${U_LIBS} volc_test_support GTest::gtest GTest::gtest_main volc_flags)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "VOLC_BIN=${VOLC_BIN_DIR};VOLC_DAT=${VOLC_DAT_DIR};VOLC_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()

# volc_cli_tests(file.cases ...): each case file is run by the table-driven runner against bin/.
function(volc_cli_tests)
  if(NOT VOLC_TESTS)
    return()
  endif()
  foreach(f IN LISTS ARGN)
    get_filename_component(abs ${f} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${abs})
    string(REGEX REPLACE "\\.cases$" "" tname "cli/${rel}")
    add_test(NAME ${tname}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/cli/clitest.py --bin ${VOLC_BIN_DIR} ${abs})
  endforeach()
endfunction()
