# Console layer, kernel output, fatal paths, the console UART and exit.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/console.cc
  ${KERNEL_SRC}/kern/mux_console.cc
  ${KERNEL_SRC}/kern/kernel_console.cc
  ${KERNEL_SRC}/kern/filter_console.cc
  ${KERNEL_SRC}/kern/uart_console.cc
  ${KERNEL_SRC}/kern/kernel_uart.cc
  ${KERNEL_SRC}/kern/kernel_exit.cc
  ${KERNEL_SRC}/lib/libk/format.cc)

list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/console_lock.cc
  ${KERNEL_SRC}/kern/panic.cc
  ${KERNEL_SRC}/kern/koptions.cc
  ${KERNEL_SRC}/kern/arm/kernel_uart-arm.cc
  ${KERNEL_SRC}/kern/arm/kernel_halt-arm.cc
  ${KERNEL_SRC}/kern/arm/bsp/rpi/reset-rpi.cc
  ${KERNEL_SRC}/lib/libk/kstdio.cc
  ${KERNEL_SRC}/lib/libk/kstring.cc
  # The kernel's own build of the UART drivers (QK_UART_KERNEL below).
  ${CMAKE_SOURCE_DIR}/drivers-frst/uart/src/uart_16550.cc
  ${CMAKE_SOURCE_DIR}/drivers-frst/uart/src/uart_pl011.cc)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  # The kernel's register blocks have no address operation and its 16550
  # polls with the kernel's bounds.
  add_compile_definitions(QK_UART_KERNEL)
  # The compiler must not turn these loops into calls of themselves, and
  # its own calls of memset and memcpy, made at link time, must find them.
  set_source_files_properties(${KERNEL_SRC}/lib/libk/kstring.cc
    PROPERTIES COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-lto")
endif()
