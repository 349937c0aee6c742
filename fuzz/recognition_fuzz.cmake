set(_fuzz_base "")
target_link_libraries(recognition_fuzz PRIVATE lectorin_engine)
