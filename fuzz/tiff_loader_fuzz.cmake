set(_fuzz_base "")
target_link_libraries(tiff_loader_fuzz PRIVATE lectorin_engine)
target_link_libraries(tiff_loader_fuzz PRIVATE PkgConfig::LIBTIFF)
