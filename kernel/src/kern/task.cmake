# Factories with the table of creatable kinds, tasks with their
# kernel-user memory, and the root pager's identity-mapped task.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/factory.cc
  ${KERNEL_SRC}/kern/pager0_task.cc
  ${KERNEL_SRC}/kern/task.cc)
