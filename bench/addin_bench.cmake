# GetBarcode of the add-in library through the component interface, against libzint with libpng;
# LodePNG decodes both pictures for the start-up comparison.
target_link_libraries(addin_bench PRIVATE addinhost PNG::PNG ${LODEPNG_LIBRARY})
target_include_directories(addin_bench PRIVATE ${LODEPNG_INCLUDE_DIR})
add_dependencies(addin_bench StribbonNative)
target_compile_definitions(addin_bench PRIVATE ADDIN_LIBRARY_PATH="$<TARGET_FILE:StribbonNative>")
