set(_fuzz_base "")
# The test add-in the site connects to, built for the fuzz target.
add_library(nmhost_site_fuzz_addin SHARED ${CMAKE_SOURCE_DIR}/webhost/native/tests/TestAddIn.cpp)
target_link_libraries(nmhost_site_fuzz_addin PRIVATE tessary_api)
target_link_libraries(nmhost_site_fuzz PRIVATE webhost_core)
add_dependencies(nmhost_site_fuzz nmhost_site_fuzz_addin)
target_compile_definitions(nmhost_site_fuzz PRIVATE NMHOST_FUZZ_ADDIN="$<TARGET_FILE:nmhost_site_fuzz_addin>")
