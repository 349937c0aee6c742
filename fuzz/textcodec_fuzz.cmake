set(_fuzz_base "")
target_link_libraries(textcodec_fuzz PRIVATE player_trace)
