# Included by the <name>_fuzz.cmake of a target built on the GOST token module's own sources.
set(_fuzz_base "")
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/gost_token.cpp
               ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/gost_crypto.cpp
               ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/certificate_info.cpp
               ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/token_store.cpp)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/detail/pkcs11/include
                           ${CMAKE_SOURCE_DIR}/detail/pkcs11/module)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(${_name} PRIVATE OpenSSL::Crypto Threads::Threads)
