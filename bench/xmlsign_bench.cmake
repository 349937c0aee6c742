# Signing through the cryptography services against xmllint --exc-c14n on the same document;
# the CryptoAPI stand-in modules are loaded at run time.
target_link_libraries(xmlsign_bench PRIVATE sigvault_crypto)
add_dependencies(xmlsign_bench crypt32 advapi32)
target_compile_definitions(xmlsign_bench PRIVATE TESSARY_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
set(_smoke_args --rounds 1 --largest 2000)
set(_smoke_regex "ours median \\| xmllint median")
