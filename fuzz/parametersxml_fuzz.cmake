set(_fuzz_base "")
target_link_libraries(parametersxml_fuzz PRIVATE player_trace)
