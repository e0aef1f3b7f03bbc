# The boot images of this build.

# Until kado exists, the default image carries the test module of
# tests/target in the root task's slot.
qk_boot_image(default
  MODULES
    kernel tessel "tessel -serial_esc"
    pager0 pager0 "pager0"
    roottask kado_stub "kado rom/hello.cfg"
    other ${QK_TEST_DATA_DIR}/hello.cfg "hello.cfg"
    other ${QK_TEST_DATA_DIR}/hello "hello")
