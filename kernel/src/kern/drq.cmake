# Cross-CPU requests, pending lists, CPU calls and IPIs.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/drq.cc
  ${KERNEL_SRC}/kern/cpu_call.cc
  ${KERNEL_SRC}/kern/ipi.cc)

# The mailboxes of the per-core controller; host tests record the IPIs.
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/bsp/rpi/ipi-rpi.cc)
