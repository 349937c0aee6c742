# Three JVM runs, each its own VM (the natives of two copies of the add-in must never meet):
#   stribbon_android_tests: the add-in's objects with the test fonts and the cases in one
#     library (libstribbon_android_cases.so);
#   stribbon_android_deliverable_tests: libcom_vorn_Stribbon.so loaded by the VM, its entry
#     points driven from libstribbon_android_deliverable_cases.so (the bridge stays unconnected);
#   stribbon_android_twin_tests: the same cases against libcom_vorn_Stribbon_test.so, connected.
set(_launcher ${PROJECT_SOURCE_DIR}/NativeAPI/player/Android/tests/android_layer_tests_main.cpp)
set(_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)

file(GLOB _unit CONFIGURE_DEPENDS ${_tests}/unit/*_test.cpp)
add_library(stribbon_android_cases SHARED ${_unit} ${_tests}/stribbon_tests_entry.cpp
  $<TARGET_OBJECTS:StribbonAndroidTestFonts> ${CMAKE_CURRENT_SOURCE_DIR}/StribbonTestHook.cpp)
target_include_directories(stribbon_android_cases PRIVATE ${_tests} ${PROJECT_SOURCE_DIR}/tools/androidhost)
target_link_libraries(stribbon_android_cases PRIVATE StribbonAndroidObjects addinhost
  GTest::gtest GTest::gmock)
target_compile_definitions(stribbon_android_cases PRIVATE
  STRIBBON_TEST_FONT_DIR="${STRIBBON_TEST_FONT_DIR}" STRIBBON_TEST_LIBRARY="$<TARGET_FILE:stribbon_android_cases>")

foreach(_kind deliverable twin)
  add_library(stribbon_android_${_kind}_cases SHARED ${_tests}/entry/entry_points_test.cpp
    ${_tests}/stribbon_tests_entry.cpp)
  target_include_directories(stribbon_android_${_kind}_cases PRIVATE ${_tests} ${PROJECT_SOURCE_DIR}/tools/androidhost
    ${TESSARY_JNI_INCLUDE_DIRS})
  target_link_libraries(stribbon_android_${_kind}_cases PRIVATE log addinhost tessary_api
    GTest::gtest GTest::gmock)
endforeach()
target_compile_definitions(stribbon_android_deliverable_cases PRIVATE STRIBBON_TWIN=0
  STRIBBON_SUBJECT="$<TARGET_FILE:com_vorn_Stribbon>")
target_compile_definitions(stribbon_android_twin_cases PRIVATE STRIBBON_TWIN=1
  STRIBBON_SUBJECT="$<TARGET_FILE:com_vorn_Stribbon_test>" STRIBBON_TEST_FONT_DIR="${STRIBBON_TEST_FONT_DIR}")

function(stribbon_android_run name library subject)
  add_executable(${name} ${_launcher})
  target_link_libraries(${name} PRIVATE androidhost ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE TESSARY_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ANDROID_TEST_LIBRARY="${library}" ANDROID_TEST_SUBJECT="${subject}")
  add_dependencies(${name} androidhost_jar ${ARGN})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
endfunction()

stribbon_android_run(stribbon_android_tests libstribbon_android_cases.so "" stribbon_android_cases)
stribbon_android_run(stribbon_android_deliverable_tests libstribbon_android_deliverable_cases.so
  libcom_vorn_Stribbon.so stribbon_android_deliverable_cases com_vorn_Stribbon)
stribbon_android_run(stribbon_android_twin_tests libstribbon_android_twin_cases.so
  libcom_vorn_Stribbon_test.so stribbon_android_twin_cases com_vorn_Stribbon_test)

# What the deliverable exports, and that it needs no libjvm.
add_test(NAME stribbon_android_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:com_vorn_Stribbon> -P ${_tests}/exports_check.cmake)
