# Nothing of the generation add-in is needed.
set(_fuzz_base "")
target_link_libraries(ocrane_settings_fuzz PRIVATE ocrane_core)
