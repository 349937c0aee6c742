# Fails unless LIBRARY defines exactly the expected dynamic symbols and needs no libjvm.
set(EXPECTED
  DestroyObject GetClassNames GetClassObject JNI_OnLoad JNI_OnUnload
  Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreData Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreError
  Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreData Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreError
  Java_com_vornix_player_PLogger_PLoggerWrite SetPlatformCapabilities)
include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/ExportsCheck.cmake)
execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE _dyn)
if(_dyn MATCHES "libjvm")
  message(FATAL_ERROR "${LIBRARY} needs libjvm")
endif()
if(NOT _dyn MATCHES "\\[liblog.so\\]")
  message(FATAL_ERROR "${LIBRARY} does not use liblog.so")
endif()
message(STATUS "exports as expected")
