set(_fuzz_base "")
target_link_libraries(pkcs11_cms_verify_fuzz PRIVATE sigvault_pkcs11)
target_compile_definitions(pkcs11_cms_verify_fuzz PRIVATE TESSARY_FUZZ_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
add_dependencies(pkcs11_cms_verify_fuzz rtPKCS11ECP rtengine)
