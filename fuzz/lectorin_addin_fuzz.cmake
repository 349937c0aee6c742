set(_fuzz_base "")
# The add-in is driven through its shared library, loaded as Tessary loads it, so the
# framework variant it is built on stays inside that library.
target_link_libraries(lectorin_addin_fuzz PRIVATE addinhost)
add_dependencies(lectorin_addin_fuzz LectorinNative)
target_compile_definitions(lectorin_addin_fuzz PRIVATE LECTORIN_LIBRARY_PATH="$<TARGET_FILE:LectorinNative>")
