# The built-in font block is rendered at build time from DejaVu Sans by a host tool.
set(PPAINTER_DEFAULT_FONT_SOURCE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    CACHE FILEPATH "TrueType font rendered into the built-in bitmap font")
if(NOT EXISTS "${PPAINTER_DEFAULT_FONT_SOURCE}")
  message(FATAL_ERROR "Built-in font source ${PPAINTER_DEFAULT_FONT_SOURCE} not found (package fonts-dejavu-core)")
endif()

add_executable(mkdefaultfont ${CMAKE_CURRENT_SOURCE_DIR}/tools/mkdefaultfont.cpp)
target_link_libraries(mkdefaultfont PRIVATE PkgConfig::FREETYPE)

set(PPAINTER_DEFAULT_FONT_DATA ${CMAKE_CURRENT_BINARY_DIR}/PDefaultFontData.cpp)
add_custom_command(
  OUTPUT ${PPAINTER_DEFAULT_FONT_DATA}
  COMMAND mkdefaultfont "${PPAINTER_DEFAULT_FONT_SOURCE}" ${PPAINTER_DEFAULT_FONT_DATA}
  DEPENDS mkdefaultfont "${PPAINTER_DEFAULT_FONT_SOURCE}"
  COMMENT "Rendering the built-in bitmap font"
  VERBATIM)
target_sources(ppainter PRIVATE ${PPAINTER_DEFAULT_FONT_DATA})

# The engine tests compare with FreeType's own answers.
if(TARGET ppainter_fontengine_test)
  target_link_libraries(ppainter_fontengine_test PRIVATE PkgConfig::FREETYPE)
endif()

# The built-in font test compares the compiled-in glyphs with FreeType's rendering of the source.
if(TARGET ppainter_defaultfont_test)
  target_link_libraries(ppainter_defaultfont_test PRIVATE PkgConfig::FREETYPE)
  target_compile_definitions(ppainter_defaultfont_test PRIVATE
    PPAINTER_DEFAULT_FONT_SOURCE="${PPAINTER_DEFAULT_FONT_SOURCE}")
endif()
