# Canonicalisation of the cryptography services against xmllint --c14n on the same file.
target_link_libraries(crypto_bench PRIVATE sigvault_crypto)
set(_smoke_args --rounds 2)
set(_smoke_regex "ours median \\| xmllint median")
