# Timeouts and RCU.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/timeout.cc
  ${KERNEL_SRC}/kern/rcupdate.cc)
