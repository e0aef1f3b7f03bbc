# IRQ objects: the IRQ sender, the semaphore, the interrupt-controller
# object and the one-pin controller of the scheduler and the log object.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/icu.cc
  ${KERNEL_SRC}/kern/icu_protocol.cc
  ${KERNEL_SRC}/kern/one_pin_icu.cc
  ${KERNEL_SRC}/kern/irq.cc
  ${KERNEL_SRC}/kern/ksemaphore.cc)

# The kernel UART's receive interrupt, attached through the IRQ manager.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/uart_rx_irq.cc)
