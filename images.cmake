# The boot images of this build.

# Until pager0 and kado exist, the default image carries the test modules of
# tests/target in their slots.
qk_boot_image(default
  MODULES
    kernel tessel "tessel -serial_esc"
    pager0 pager0_stub "pager0"
    roottask kado_stub "kado rom/hello.cfg"
    other ${QK_TEST_DATA_DIR}/hello.cfg "hello.cfg"
    other ${QK_TEST_DATA_DIR}/hello "hello")
