set(_fuzz_base "")
target_link_libraries(codepage_fuzz PRIVATE winbase)
