set(_fuzz_base "")
target_link_libraries(c14n_xpath_fuzz PRIVATE sigvault_crypto)
