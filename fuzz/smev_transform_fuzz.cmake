set(_fuzz_base "")
target_link_libraries(smev_transform_fuzz PRIVATE sigvault_crypto)
