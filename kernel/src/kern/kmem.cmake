# Kernel memory: buddy allocator, pool set-up, physical-memory windows,
# slab caches, quotas and per-CPU data.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/boot_alloc.cc
  ${KERNEL_SRC}/kern/buddy_alloc.cc
  ${KERNEL_SRC}/kern/kmem_alloc.cc
  ${KERNEL_SRC}/kern/kmem_slab.cc
  ${KERNEL_SRC}/kern/mem_layout.cc
  ${KERNEL_SRC}/kern/mem_region.cc
  ${KERNEL_SRC}/kern/per_cpu_data.cc
  ${KERNEL_SRC}/kern/ram_quota.cc
  ${KERNEL_SRC}/lib/libk/slab_cache.cc)
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/kmem_alloc-arm.cc)
