#include "dispatch_hooks.h"

// The kernel sends no debugger stop yet; until the debugger supplies its
// stop, one that arrives is ignored.
__attribute__((weak)) void Dispatch_hooks::ipi_debugger_stop(unsigned) {}
