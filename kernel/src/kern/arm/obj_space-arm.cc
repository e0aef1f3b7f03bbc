// The capability area of the current space, read by the invoke entry.

#include "obj_space.h"

// One load. Its fault on an absent page is completed by the kernel's fault
// handler with the value 0; it knows the load by its instruction word,
// ldr lr, [lr].
Mword Obj_space::current_entry(V_pfc index)
{
  register Mword e asm("lr") = slot_address(index & (Map_max - 1));
  asm volatile("ldr lr, [lr]" : "+r"(e) : : "memory");
  return e;
}
