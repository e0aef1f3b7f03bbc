/*
 * Reads the clock from the KIP, so Kip::init comes first.
 */
#include "kip_clock.h"

#include "kip.h"

Unsigned64 Kip_clock::now()
{
  return Kip::k()->_clock_val;
}
