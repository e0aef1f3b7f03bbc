# The exception vector page, its hand-over points and the trap-state dump.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/arm/trap_error.cc
  ${KERNEL_SRC}/kern/arm/trap_dump.cc)
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/32/ivt.S
  ${KERNEL_SRC}/kern/arm/vector_page.cc
  ${KERNEL_SRC}/kern/arm/trap_hooks.cc
  ${KERNEL_SRC}/kern/arm/dump_exception.cc)
