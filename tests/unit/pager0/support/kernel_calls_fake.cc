/*
 * Replaces the kernel calls for host tests: stops throw, debugger entries are recorded, and log
 * text goes to Qk::cout, cut at 244 bytes.
 */
#include "kernel_calls_fake.h"

#include "iostream.h"
#include "kernel_calls.h"

std::vector<std::string> kdebug_entries;

void log_message(char const *text, size_t length)
{
  Qk::cout << std::string(text, length < 244 ? length : 244).c_str();
}

void panic_halt(char const *text)
{
  throw Pager0_halted{text};
}

void pager0_block_forever()
{
  throw Pager0_blocked{};
}

void enter_kdebug(char const *text)
{
  kdebug_entries.emplace_back(text);
}
