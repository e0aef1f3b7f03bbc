# Address spaces: page tables, page sizes and ASIDs.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/mem_space.cc
  ${KERNEL_SRC}/kern/arm/asid.cc)
