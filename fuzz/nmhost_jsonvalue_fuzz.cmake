set(_fuzz_base "")
target_link_libraries(nmhost_jsonvalue_fuzz PRIVATE webhost_core)
