set(_fuzz_base "")
target_link_libraries(jniconversion_fuzz PRIVATE player_android)
