set(_fuzz_base "")
target_link_libraries(mac_layer_fuzz PRIVATE webhost_mac)
