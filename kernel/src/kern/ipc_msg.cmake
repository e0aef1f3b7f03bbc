# Message items and their transfer, IPC timeouts, and the priority-ordered
# sender lists.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/ipc_timeout.cc
  ${KERNEL_SRC}/kern/msg_transfer.cc
  ${KERNEL_SRC}/kern/sender.cc)
