#pragma once
// What the test pager and the test programs in the root-task slot agree on.

#include <stdint.h>

namespace Utest {

// The root-task slot's programs are linked into this range; the test pager
// maps faults inside it 1:1 and refuses every other address.
inline constexpr uint32_t Roottask_lo = 0x00300000;
inline constexpr uint32_t Roottask_hi = 0x00400000;

// An address outside that range, whose fault the pager answers with an
// error.
inline constexpr uint32_t Refused_address = 0x00600000;

// Where the root-task program asks the pager to map the KIP.
inline constexpr uint32_t Kip_window = 0x00500000;

// The tests' own requests to the pager, through the pager gate.
inline constexpr int Pager_protocol = 0x7100;
enum Pager_op : uint32_t
{
  Pager_map_kip = 1,     // reply: the KIP page as a map item
  Pager_arm_retry = 2,   // MR1: a page whose first fault is answered without a page
};

// The pager writes this, ORed with the number of faults it saw for the
// page, into the armed page before it maps it.
inline constexpr uint32_t Retry_marker = 0xfa170000;

} // namespace Utest
