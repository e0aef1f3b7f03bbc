# Contexts and the context switch, scheduling contexts with the per-CPU
# ready queue and time slices, and the helping lock.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/context.cc
  ${KERNEL_SRC}/kern/ready_queue.cc
  ${KERNEL_SRC}/kern/sched_context-fixed_prio.cc
  ${KERNEL_SRC}/kern/switch_lock.cc)

# The switch of stacks, user registers and FPU enable bit; host tests use
# a recording fake.
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/context-arm.cc
  ${KERNEL_SRC}/kern/arm/32/switch.S)
