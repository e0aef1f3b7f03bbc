# Time keeping (generic timer, tick, KIP clock, delay loop), the KIP, the
# interrupt chips with the per-core dispatch, and the ARM CPU support.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kern/timer.cc
  ${KERNEL_SRC}/kern/kip.cc
  ${KERNEL_SRC}/kern/irq_chip.cc
  ${KERNEL_SRC}/kern/irq_chip_soft.cc
  ${KERNEL_SRC}/kern/irq_mgr.cc
  ${KERNEL_SRC}/kern/arm/bsp/rpi/irq_chip_rpi.cc
  ${KERNEL_SRC}/kern/arm/bsp/rpi/local_intc.cc
  ${KERNEL_SRC}/kern/arm/cpu.cc
  ${KERNEL_SRC}/kern/arm/perf_cnt.cc)

# The KIP clock and the delay loop are faked for the host tests of the
# console layer; the rest needs the CPU itself.
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/kip_clock.cc
  ${KERNEL_SRC}/kern/delay.cc
  ${KERNEL_SRC}/kern/arm/kip-arm.cc
  ${KERNEL_SRC}/kern/arm/kip_clock_code.S
  ${KERNEL_SRC}/kern/arm/cpu-arm.cc
  ${KERNEL_SRC}/kern/arm/mem_unit.cc
  ${KERNEL_SRC}/kern/arm/fpu.cc)
