# Threads with their life cycle, and the thread kernel object with its
# operations; the board parts hold the first entry to user mode.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/thread.cc
  ${KERNEL_SRC}/kern/thread_exception.cc
  ${KERNEL_SRC}/kern/thread_fpu.cc
  ${KERNEL_SRC}/kern/thread_ipc.cc
  ${KERNEL_SRC}/kern/thread_irq.cc
  ${KERNEL_SRC}/kern/thread_vcpu.cc
  ${KERNEL_SRC}/kern/ipc_mapper.cc
  ${KERNEL_SRC}/kern/object_ipc.cc
  ${KERNEL_SRC}/kern/thread_object.cc)

list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/thread-arm.cc
  ${KERNEL_SRC}/kern/arm/thread_exception-arm.cc)
