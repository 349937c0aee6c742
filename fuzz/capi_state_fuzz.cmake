set(_fuzz_base "")
target_link_libraries(capi_state_fuzz PRIVATE capi_core capi_headers)
