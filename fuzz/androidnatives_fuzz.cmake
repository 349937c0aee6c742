# The Android devices and the Java logger's native, compiled here in their Android form; the
# rest of the framework is the desktop build that every fuzz target links.
set(_android_sources
  ${PROJECT_SOURCE_DIR}/NativeAPI/piodevice/Android/PJavaDevice.cpp
  ${PROJECT_SOURCE_DIR}/NativeAPI/piodevice/Android/PTcpSocket_android.cpp
  ${PROJECT_SOURCE_DIR}/NativeAPI/piodevice/Android/PUdpSocket_android.cpp
  ${PROJECT_SOURCE_DIR}/NativeAPI/player/Android/PAndroidLog.cpp
  ${PROJECT_SOURCE_DIR}/NativeAPI/player/PLogger.cpp)
target_sources(androidnatives_fuzz PRIVATE ${_android_sources})
set_source_files_properties(${_android_sources} PROPERTIES COMPILE_DEFINITIONS "PLAYER_ANDROID=1")
target_include_directories(androidnatives_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/NativeAPI/piodevice/Android
  ${PROJECT_SOURCE_DIR}/NativeAPI/player/Android)
target_link_libraries(androidnatives_fuzz PRIVATE player_android log)
