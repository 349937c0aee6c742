set(_fuzz_base "")
target_include_directories(nmhost_comadapter_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(nmhost_comadapter_fuzz PRIVATE webhost_com)
