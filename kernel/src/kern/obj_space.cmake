# The capability space and capability mapping.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/cap_map.cc
  ${KERNEL_SRC}/kern/obj_space.cc
  ${KERNEL_SRC}/kern/page_info_table.cc)
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/obj_space-arm.cc)
