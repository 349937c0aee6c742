# Nothing of the generation add-in is needed.
set(_fuzz_base "")
target_link_libraries(eventlog_record_fuzz PRIVATE wingdi)
