# Nothing of the generation add-in is needed.
set(_fuzz_base "")
target_link_libraries(com_registry_fuzz PRIVATE ocrengine_core comlayer)
