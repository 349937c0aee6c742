# tessary_add_tests(PREFIX <name> LIBS <targets...>)
# Every tests/*_test.cpp of the calling folder becomes its own test program <name>_<file>,
# so one broken test file does not stop the others from building.
function(tessary_add_tests)
  if(NOT TESSARY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_exe ${T_PREFIX}_${_name})
    add_executable(${_exe} ${_src})
    target_link_libraries(${_exe} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    set_target_properties(${_exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${_exe} PRIVATE
      TESSARY_BIN_DIR="${CMAKE_BINARY_DIR}/bin" TESSARY_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
      TESSARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # TESSARY_TEST_ENVIRONMENT_<program>: an environment for that program's tests.
    set(_props TIMEOUT 300)
    if(DEFINED TESSARY_TEST_ENVIRONMENT_${_exe})
      list(APPEND _props ENVIRONMENT "${TESSARY_TEST_ENVIRONMENT_${_exe}}")
    endif()
    gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
  endforeach()
endfunction()

# tessary_exports_test(<target> <names...>): a test that nm -D --defined-only of the target's
# file lists exactly these names (nothing when the configuration has no such target).
function(tessary_exports_test target)
  if(NOT TESSARY_BUILD_TESTS OR NOT TARGET ${target})
    return()
  endif()
  string(REPLACE ";" "\\;" _names "${ARGN}")
  add_test(NAME exports_${target}
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> "-DEXPECTED=${_names}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/ExportsCheck.cmake)
  set_tests_properties(exports_${target} PROPERTIES LABELS "exports" TIMEOUT 60)
endfunction()
