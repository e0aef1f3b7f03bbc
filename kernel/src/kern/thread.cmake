# Threads with their life cycle, and the thread kernel object with its
# operations; the board parts hold the first entry to user mode.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/thread.cc
  ${KERNEL_SRC}/kern/thread_object.cc)

list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/thread-arm.cc)
