# The IPC gate object and its factory kinds.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/ipc_gate.cc)
