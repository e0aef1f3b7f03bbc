/*
 * Packs fault status and origin into the frame's error word; a kernel write with dfsr 0x805 gives
 * 0x94000045.
 */
#include "trap_error.h"

extern "C" void trap_set_data_abort(Trap_state *ts, Mword dfsr, Address dfar)
{
  ts->error = Trap_error::data_abort(dfsr, !ts->from_user());
  ts->pfa = Trap_error::fault_address(dfsr, dfar);
}

extern "C" void trap_set_prefetch_abort(Trap_state *ts, Mword ifsr, Address ifar)
{
  ts->error = Trap_error::prefetch_abort(ifsr, !ts->from_user());
  ts->pfa = Trap_error::fault_address(ifsr, ifar);
}
