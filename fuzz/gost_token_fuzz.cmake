include(${CMAKE_CURRENT_LIST_DIR}/gost_module.cmake)
