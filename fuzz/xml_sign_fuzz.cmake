set(_fuzz_base "")
target_link_libraries(xml_sign_fuzz PRIVATE sigvault_crypto)
target_compile_definitions(xml_sign_fuzz PRIVATE TESSARY_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
add_dependencies(xml_sign_fuzz crypt32 advapi32)
