# Canonicalisation against libxml2 and GOST rows against OpenSSL with the gost engine, in process;
# the add-in library and the CryptoAPI stand-in are loaded at run time.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(crypto_bench PRIVATE sigvault_crypto addinhost OpenSSL::Crypto)
add_dependencies(crypto_bench SigvaultAddInNative crypt32 advapi32)
target_compile_definitions(crypto_bench PRIVATE SIGVAULT_LIBRARY_PATH="$<TARGET_FILE:SigvaultAddInNative>"
                           TESSARY_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
set(_smoke_args --rounds 2)
set(_smoke_regex "ours median \\| +OpenSSL median")
