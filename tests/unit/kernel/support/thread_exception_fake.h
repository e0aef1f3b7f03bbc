#pragma once
// Host stand-ins for the board parts of the exception path: user memory
// that guarded reads see, the cache-maintenance requests made, and the
// trap dumps printed, and the debugger entries of debug events.

#include <map>
#include <utility>
#include <vector>

#include "types.h"

namespace Thread_exception_fake {

// Halfwords and words by address; a read of any other address faults.
inline std::map<Address, Mword> user_mem;
inline std::vector<std::pair<Address, Address>> cache_ranges;
inline unsigned dumps;
inline unsigned debugger_entries;

inline void reset()
{
  user_mem.clear();
  cache_ranges.clear();
  dumps = 0;
  debugger_entries = 0;
}

}
