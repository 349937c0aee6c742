set(_fuzz_base "")
target_link_libraries(capi_file_store_fuzz PRIVATE capi_core capi_headers)
