set(_fuzz_base "")
target_link_libraries(scanner_framing_fuzz PRIVATE PortwatchObjects OcranedockObjects)
