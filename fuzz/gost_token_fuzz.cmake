set(_fuzz_base "")
target_sources(gost_token_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/gost_token.cpp
               ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/gost_crypto.cpp
               ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/certificate_info.cpp
               ${CMAKE_SOURCE_DIR}/detail/pkcs11/module/token_store.cpp)
target_include_directories(gost_token_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/detail/pkcs11/include
                           ${CMAKE_SOURCE_DIR}/detail/pkcs11/module)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(gost_token_fuzz PRIVATE OpenSSL::Crypto Threads::Threads)
