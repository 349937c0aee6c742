set(_fuzz_base "")
target_link_libraries(certificate_record_fuzz PRIVATE sigvault_crypto)
target_compile_definitions(certificate_record_fuzz PRIVATE TESSARY_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
add_dependencies(certificate_record_fuzz crypt32 advapi32)
