# Nothing of the generation add-in is needed.
set(_fuzz_base "")
target_link_libraries(gdiplus_image_fuzz PRIVATE gdiplus_standin)
target_link_libraries(gdiplus_image_fuzz PRIVATE PkgConfig::LIBTIFF)
