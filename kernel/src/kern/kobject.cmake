# The kernel-object base: type records, registry, deletion and the invoke
# convention of handler objects.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/kobject.cc
  ${KERNEL_SRC}/kern/kobject_helper.cc
  ${KERNEL_SRC}/kern/kobject_registry.cc
  ${KERNEL_SRC}/kern/initial_kobjects.cc
  ${KERNEL_SRC}/kern/item_cap.cc
  ${KERNEL_SRC}/kern/kobject_typeinfo.cc)
