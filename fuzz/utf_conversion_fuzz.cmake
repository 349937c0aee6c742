set(_fuzz_base "")
target_link_libraries(utf_conversion_fuzz PRIVATE sigvault_support)
