#include <gtest/gtest.h>

#include <cstring>

#include "kmon_disasm_window.h"

namespace {

// Two mapped pages at 0x1000 and 0x2000 of space 7; the read fails
// elsewhere, as the debugger's read does for an unmapped address.
constexpr Kmon::Space Space = 7;
unsigned char memory[2][4096];
unsigned reads;

int read_mem(Kmon::Space space, Address addr, void *dst, size_t count)
{
  ++reads;
  if (space != Space || addr < 0x1000 || addr + count > 0x3000 || addr / 4096 != (addr + count - 1) / 4096)
    return -1;
  memcpy(dst, &memory[addr / 4096 - 1][addr % 4096], count);
  return 0;
}

bool readable(Kmon::Space, Address) { return false; }
bool only_first_page(Kmon::Space, Address addr) { return addr / 4096 != 1; }

TEST(Kmon_disasm_window, ReadsAcrossPagesAndZerosWhatIsMissing)
{
  for (unsigned i = 0; i < sizeof(memory); ++i)
    memory[i / 4096][i % 4096] = static_cast<unsigned char>(i * 7 + 1);

  struct Case
  {
    Address addr;
    Kmon_disasm_window::Invalid_fn invalid;
    bool ok;
    unsigned from_memory;  // bytes that come from memory, the rest zero
    unsigned reads;
  };
  Case const cases[] = {
    { 0x1100, readable, true, 16, 1 },         // inside one page
    { 0x1ff0, readable, true, 16, 1 },         // ends at the page's end
    { 0x1ff6, readable, true, 16, 2 },         // crosses into the next page
    { 0x2ffa, readable, true, 6, 2 },          // the next page is unmapped
    { 0x1ffa, only_first_page, true, 6, 1 },   // the check says so: no read
    { 0x0ffc, readable, false, 0, 1 },         // the address itself unmapped
    { 0x2100, only_first_page, false, 0, 0 },
  };
  for (Case const &c : cases)
    {
      unsigned char out[Kmon_disasm_window::Size];
      memset(out, 0xee, sizeof(out));
      reads = 0;
      EXPECT_EQ(Kmon_disasm_window::read(Space, c.addr, out, read_mem, c.invalid), c.ok)
        << std::hex << c.addr;
      EXPECT_EQ(reads, c.reads) << std::hex << c.addr;
      if (!c.ok)
        continue;
      for (unsigned i = 0; i < sizeof(out); ++i)
        {
          Address const a = c.addr + i;
          unsigned char const want = i < c.from_memory ? memory[a / 4096 - 1][a % 4096] : 0;
          EXPECT_EQ(out[i], want) << std::hex << c.addr << " byte " << i;
        }
    }
}

}
