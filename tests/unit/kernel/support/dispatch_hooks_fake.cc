/*
 * Counts hook calls in Dispatch_fake::calls; a CPU number serves directly as array index, so it
 * must be below 17.
 */
#include "dispatch_hooks_fake.h"

#include "dispatch_hooks.h"

void Dispatch_hooks::cpu_tick_work(unsigned cpu) { ++Dispatch_fake::calls.tick_work[cpu]; }
void Dispatch_hooks::serial_escape() { ++Dispatch_fake::calls.serial_escape; }
void Dispatch_hooks::ipi_cpu_call(unsigned cpu) { ++Dispatch_fake::calls.cpu_call[cpu]; }
void Dispatch_hooks::ipi_request(unsigned cpu) { ++Dispatch_fake::calls.request[cpu]; }
void Dispatch_hooks::ipi_debugger_stop(unsigned cpu) { ++Dispatch_fake::calls.debugger_stop[cpu]; }
