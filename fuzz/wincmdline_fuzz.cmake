set(_fuzz_base "")
target_link_libraries(wincmdline_fuzz PRIVATE winbase)
