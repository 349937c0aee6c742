set(_fuzz_base "")
target_link_libraries(pkcs11_request_fuzz PRIVATE sigvault_pkcs11)
