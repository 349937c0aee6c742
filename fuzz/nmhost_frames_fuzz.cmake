set(_fuzz_base "")
target_link_libraries(nmhost_frames_fuzz PRIVATE webhost_core)
