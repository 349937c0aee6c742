set(_fuzz_base "")
target_link_libraries(jnisignature_fuzz PRIVATE player_android)
