# Nothing of the generation add-in is needed.
set(_fuzz_base "")
target_link_libraries(gdi_fonts_fuzz PRIVATE ppainter_win)
