/*
 * Turns either layout of a parameter record into a priority and a quantum.
 */
#include "sched_context.h"

#include "panic.h"

void Sched_context::set(Mword const *param)
{
  Smword const type = Smword(param[2]);
  Mword prio;
  Mword quantum;
  if (type >= 0)
    {
      prio = param[2];
      quantum = param[3];
    }
  else if (type == -1)
    {
      prio = param[5] & 0xffff;
      quantum = param[4];
    }
  else
    assert(false && "Missing check_param()?");

  // Capped before the 16-bit store, so 0x10005 gives 255, not 5.
  _prio = prio > Max_prio ? Max_prio : prio;
  _quantum = quantum ? quantum : Default_quantum;
}
