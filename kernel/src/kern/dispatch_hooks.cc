#include "dispatch_hooks.h"

// Defaults until the owning layers link in their own definitions.

__attribute__((weak)) void Dispatch_hooks::cpu_tick_work(unsigned) {}
__attribute__((weak)) void Dispatch_hooks::serial_escape() {}
__attribute__((weak)) void Dispatch_hooks::ipi_cpu_call(unsigned) {}
__attribute__((weak)) void Dispatch_hooks::ipi_request(unsigned) {}
__attribute__((weak)) void Dispatch_hooks::ipi_debugger_stop(unsigned) {}
