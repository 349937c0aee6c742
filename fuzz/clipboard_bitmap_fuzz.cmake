set(_fuzz_base "")
target_link_libraries(clipboard_bitmap_fuzz PRIVATE winuser)
