set(_fuzz_base "")
# The add-in is driven through its shared library, loaded as Tessary loads it, so the
# framework variant it is built on stays inside that library.
target_link_libraries(sigvault_addin_fuzz PRIVATE addinhost)
add_dependencies(sigvault_addin_fuzz SigvaultAddInNative crypt32 advapi32)
target_compile_definitions(sigvault_addin_fuzz PRIVATE SIGVAULT_LIBRARY_PATH="$<TARGET_FILE:SigvaultAddInNative>")
