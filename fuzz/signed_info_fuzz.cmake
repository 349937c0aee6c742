set(_fuzz_base "")
target_link_libraries(signed_info_fuzz PRIVATE sigvault_crypto)
