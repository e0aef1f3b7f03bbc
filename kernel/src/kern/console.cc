/*
 * Turns console attribute and state bits into fixed texts for display, using table lookups that
 * keep no state.
 */
#include "console.h"

char const *Console::attr_name(unsigned bit)
{
  static char const *const names[] =
    { "Direct", "Uart", "UX", "Push", "Gzip", "Buffer", "Kdb" };
  unsigned constexpr first = 2;
  // Testing the lower bound first keeps the unsigned subtraction from wrapping.
  if (bit >= first && bit - first < sizeof(names) / sizeof(names[0]))
    return names[bit - first];
  return "???";
}

char const *Console::mode_name(Mword attributes)
{
  static char const *const names[] = { "      ", "Output", "Input ", "InOut " };
  return names[attributes & 3];
}

char const *Console::state_name(Mword state)
{
  // Bit 0 is input here, unlike in the attributes, so state 1 reads "Output disabled".
  static char const *const names[] =
    { "Disabled       ", "Output disabled", "Input disabled ", "Enabled        " };
  if (state & Fail)
    return "FAILED!        ";
  return names[state & 3];
}
