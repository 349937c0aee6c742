# Nothing of the generation add-in is needed.
set(_fuzz_base "")
target_link_libraries(iehost_values_fuzz PRIVATE iehost_core)
