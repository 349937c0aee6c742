# lectorin_windows_library(<target> <output name>)
# The recognition add-in over the Windows layer: the sources of the Linux library compiled
# with TESSARY_WINDOWS_LAYER, GDI+ (platform/gdiplus) reading every image, the framework
# without the Linux build's timer, process helpers and code-page converters (the Vietnamese
# code tables stay, built at load), and GetAttachType beside the four entry points. Makes
# <target>Objects (the add-in object and what it needs, for tests) and build/lib/lib<output name>.so.
set(LECTORIN_WINDOWS_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(lectorin_windows_library target output)
  set(_root ${LECTORIN_WINDOWS_ROOT})
  set(_player ${_root}/NativeAPI/player)
  file(GLOB _player_sources CONFIGURE_DEPENDS ${_player}/*.cpp)
  list(FILTER _player_sources EXCLUDE REGEX "/(PSysLog|PTimer|PTextCodecTables)\\.cpp$|_lin\\.cpp$")

  add_library(${target}_player STATIC ${_player_sources})
  target_include_directories(${target}_player PUBLIC ${_player})
  target_compile_definitions(${target}_player PUBLIC TESSARY_WINDOWS_LAYER=1 PLAYER_SCOPED_TRACE=1
                             PRIVATE TESSARY_SOURCE_ROOT="${_root}/")
  target_link_libraries(${target}_player PUBLIC tessary_api wingdi Threads::Threads Boost::boost Boost::system
                        Boost::thread PRIVATE PkgConfig::TINYXML2)

  add_library(${target}_engine STATIC
    ${_root}/Lectorin/ImageLoader.cpp
    ${_root}/Lectorin/GDILoader.cpp
    ${_root}/Lectorin/EanDecoder.cpp
    ${_root}/Lectorin/RecognitionEngine.cpp
    ${_root}/Lectorin/ScanLine.cpp
    ${_root}/Lectorin/EmptySheet.cpp)
  target_include_directories(${target}_engine PUBLIC ${_root}/Lectorin PRIVATE ${UTFCPP_INCLUDE_DIR})
  target_compile_definitions(${target}_engine PUBLIC TESSARY_WINDOWS_LAYER=1)
  target_link_libraries(${target}_engine PUBLIC gdiplus_standin)

  add_library(${target}Objects OBJECT ${_root}/Lectorin/AddIn/VornLectorinAddInNative.cpp ${_player}/PTextCodecTables.cpp)
  target_include_directories(${target}Objects PUBLIC ${_root}/Lectorin/AddIn PRIVATE ${UTFCPP_INCLUDE_DIR})
  target_link_libraries(${target}Objects PUBLIC ${target}_engine ${target}_player)

  set(_map ${_root}/Lectorin/AddIn/LectorinWin.map)
  add_library(${target} SHARED $<TARGET_OBJECTS:${target}Objects>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} PREFIX lib LINK_DEPENDS ${_map})
  target_link_libraries(${target} PRIVATE ${target}_engine ${target}_player)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL ${TESSARY_NO_UNDEFINED} -Wl,--version-script=${_map})
endfunction()
