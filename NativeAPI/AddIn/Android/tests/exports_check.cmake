# Fails unless LIBRARY defines exactly the expected dynamic symbols and needs no libjvm.
set(_expected
  DestroyObject GetClassNames GetClassObject JNI_OnLoad JNI_OnUnload
  Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreData Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreError
  Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreData Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreError
  Java_com_vornix_player_PLogger_PLoggerWrite SetPlatformCapabilities)
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" _lines "${_nm}")
set(_found)
foreach(_line ${_lines})
  string(REGEX REPLACE "^.* " "" _name "${_line}")
  list(APPEND _found ${_name})
endforeach()
list(SORT _found)
list(SORT _expected)
if(NOT _found STREQUAL _expected)
  message(FATAL_ERROR "exports differ:\n  found:    ${_found}\n  expected: ${_expected}")
endif()
execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE _dyn)
if(_dyn MATCHES "libjvm")
  message(FATAL_ERROR "${LIBRARY} needs libjvm")
endif()
if(NOT _dyn MATCHES "\\[liblog.so\\]")
  message(FATAL_ERROR "${LIBRARY} does not use liblog.so")
endif()
message(STATUS "exports as expected")
