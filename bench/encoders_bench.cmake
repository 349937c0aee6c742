# Our encoders against libzint in the same run.
target_link_libraries(encoders_bench PRIVATE pbarcode)
if(ZINT_LIBRARY)
  target_link_libraries(encoders_bench PRIVATE ${ZINT_LIBRARY})
  target_compile_definitions(encoders_bench PRIVATE HAVE_ZINT=1)
endif()
