set(_fuzz_base "")
target_link_libraries(xml_holder_fuzz PRIVATE sigvault_crypto)
