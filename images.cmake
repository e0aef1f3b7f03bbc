# The boot images of this build.

qk_boot_image(default
  MODULES
    kernel tessel "tessel -serial_esc"
    pager0 pager0 "pager0"
    roottask kado "kado rom/hello.cfg"
    other ${QK_TEST_DATA_DIR}/hello.cfg "hello.cfg"
    other ${QK_TEST_DATA_DIR}/hello "hello")
