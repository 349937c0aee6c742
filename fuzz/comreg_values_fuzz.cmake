# Nothing of the generation add-in is needed.
set(_fuzz_base "")
target_link_libraries(comreg_values_fuzz PRIVATE comlayer)
