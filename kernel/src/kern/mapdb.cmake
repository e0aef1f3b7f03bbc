# The mapping tree and database, and the map, grant and unmap of flexpages.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/mapdb.cc
  ${KERNEL_SRC}/kern/map_util.cc)
