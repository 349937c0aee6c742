# GetBarcode of the add-in library through the component interface, against libzint.
target_link_libraries(addin_bench PRIVATE addinhost)
add_dependencies(addin_bench StribbonNative)
target_compile_definitions(addin_bench PRIVATE ADDIN_LIBRARY_PATH="$<TARGET_FILE:StribbonNative>")
find_package(PNG QUIET)
if(ZINT_LIBRARY AND PNG_FOUND)
  target_link_libraries(addin_bench PRIVATE ${ZINT_LIBRARY} PNG::PNG)
  target_compile_definitions(addin_bench PRIVATE HAVE_ZINT=1)
endif()
