# Nothing of the generation add-in is needed: the font list's own sources over the Windows framework.
set(_fuzz_base "")
set(_ppainter ${PROJECT_SOURCE_DIR}/NativeAPI/ppainter)
target_sources(gdi_fonts_fuzz PRIVATE ${_ppainter}/PSystemFontHelper_win.cpp ${_ppainter}/PSystemFontHelper.cpp
               ${_ppainter}/PFontInfo.cpp)
target_include_directories(gdi_fonts_fuzz PRIVATE ${_ppainter})
target_link_libraries(gdi_fonts_fuzz PRIVATE player_win wingdi)
