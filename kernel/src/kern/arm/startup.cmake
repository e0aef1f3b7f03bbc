# Start-up: the physical start code, the MP trampoline, static construction
# with the two stages, kernel main and the kernel threads of the CPUs.
list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kern/arm/32/crt0.S
  ${KERNEL_SRC}/kern/arm/32/mp_tramp.S
  ${KERNEL_SRC}/kern/arm/main.cc
  ${KERNEL_SRC}/kern/arm/mp_tramp.cc
  ${KERNEL_SRC}/kern/arm/bsp/rpi/platform_control-rpi.cc
  ${KERNEL_SRC}/kern/startup.cc
  ${KERNEL_SRC}/kern/kernel_thread.cc
  ${KERNEL_SRC}/kern/kernel_thread_workload.cc
  ${KERNEL_SRC}/kern/app_cpu_thread.cc
  ${KERNEL_SRC}/kern/cpu_tick.cc)
set(KERNEL_LINKER_SCRIPT ${KERNEL_SRC}/kern/arm/kernel.ld)
