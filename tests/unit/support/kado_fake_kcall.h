#pragma once
// The root task's kernel calls on the host: recorded, with answers that a
// test sets.

#include <stdint.h>

#include <map>
#include <vector>

namespace Kado_fake {

struct Kernel
{
  long create_gate_result = 0;
  long copy_cap_result = 0;
  // cap_valid answers 1 unless the selector's slot is listed with 0.
  std::map<uint32_t, long> cap_valid;
  std::vector<uint32_t> gates;      // slots of the gates made
  std::vector<uint32_t> unmapped;   // slots unmapped
  std::vector<uint32_t> copies;     // slots copied into
};

// Reset for each test.
extern Kernel kernel;

}
