# The scheduler object: CPU information, thread placement, idle time and
# its one-line interrupt controller for CPU-online events.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/scheduler.cc)
