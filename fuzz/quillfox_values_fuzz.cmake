# The Firefox component's conversions over the component-model layer; nothing of the
# generation add-in.
set(_fuzz_base "")
target_link_libraries(quillfox_values_fuzz PRIVATE quillfox_objects xpcomlayer)
