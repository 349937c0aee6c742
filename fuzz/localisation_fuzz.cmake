set(_fuzz_base "")
target_link_libraries(localisation_fuzz PRIVATE player_trace)
