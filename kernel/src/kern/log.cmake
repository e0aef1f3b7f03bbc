# The log object and the virtual keyboard behind it.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/log_object.cc
  ${KERNEL_SRC}/kern/vkey.cc)
