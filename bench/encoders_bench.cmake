# Our encoders, in process.
target_link_libraries(encoders_bench PRIVATE pbarcode)
