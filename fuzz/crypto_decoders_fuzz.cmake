set(_fuzz_base "")
target_link_libraries(crypto_decoders_fuzz PRIVATE sigvault_crypto)
