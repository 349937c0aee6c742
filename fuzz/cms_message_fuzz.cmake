set(_fuzz_base "")
target_link_libraries(cms_message_fuzz PRIVATE sigvault_crypto)
target_compile_definitions(cms_message_fuzz PRIVATE TESSARY_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
add_dependencies(cms_message_fuzz crypt32 advapi32)
