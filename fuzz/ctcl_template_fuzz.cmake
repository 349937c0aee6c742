set(_fuzz_base "")
target_link_libraries(ctcl_template_fuzz PRIVATE ctcl)
