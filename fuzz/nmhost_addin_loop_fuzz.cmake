set(_fuzz_base "")
# Both real add-ins, loaded by the service as the host programs load them.
target_link_libraries(nmhost_addin_loop_fuzz PRIVATE webhost_core)
add_dependencies(nmhost_addin_loop_fuzz StribbonNative LectorinNative)
target_compile_definitions(nmhost_addin_loop_fuzz PRIVATE
  NMHOST_GENERATION_ADDIN="$<TARGET_FILE:StribbonNative>" NMHOST_RECOGNITION_ADDIN="$<TARGET_FILE:LectorinNative>")
