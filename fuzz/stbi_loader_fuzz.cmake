set(_fuzz_base "")
target_link_libraries(stbi_loader_fuzz PRIVATE lectorin_engine)
target_include_directories(stbi_loader_fuzz PRIVATE ${STB_IMAGE_INCLUDE_DIR})
target_link_libraries(stbi_loader_fuzz PRIVATE ${STB_LIBRARY})
