set(_fuzz_base "")
target_link_libraries(ctcl_request_file_fuzz PRIVATE ctcl capi_core capi_headers)
