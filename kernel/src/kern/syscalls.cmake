# The system-call entries: invocation dispatch, the memory-operation call,
# the system-call page, the kernel library page and fixed kernel pages.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/syscalls.cc
  ${KERNEL_SRC}/kern/mem_op.cc
  ${KERNEL_SRC}/kern/kmem_fixed_page.cc)
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/32/syscall_page.S
  ${KERNEL_SRC}/kern/arm/sys_call_page.cc
  ${KERNEL_SRC}/kern/arm/kernel_lib_page.S
  ${KERNEL_SRC}/kern/arm/kernel_lib_page.cc
  ${KERNEL_SRC}/kern/arm/kmem_fixed_page-arm.cc
  ${KERNEL_SRC}/kern/arm/mem_op-arm.cc
  ${KERNEL_SRC}/kern/arm/syscall_entry.cc)
