/*
 * Works out the register values of a hardware watchpoint, tests an address against them and turns
 * register fields back into text, touching no hardware itself.
 */
#include "kmon_bp.h"

bool Kmon_bp::watch_encoding(Address addr, unsigned len, Mword access, Watch *w)
{
  unsigned const offset = addr & 7;
  if (len < 1 || len > 8 || offset + len > 8)
    return false;
  // One bit for each watched byte: addr 0x1002 with len 2 gives offset 2, mask 0xc and value
  // 0x1000.
  Mword const bas = ((Mword(1) << len) - 1) << offset;
  w->value = addr & ~Address(7);
  w->control = Enable | Watch_priv_user | ((access & 3) << 3) | (bas << 5);
  return true;
}

bool Kmon_bp::watch_covers(Mword value, Mword control, Address addr)
{
  Mword const bas = (control >> 5) & 0xff;
  if (!(control & Enable) || !bas || addr < value || addr - value > 7)
    return false;
  return bas & (Mword(1) << (addr - value));
}

void Kmon_bp::format_bas(char (&buf)[16], Mword bas)
{
  bas &= 0xff;
  for (unsigned n = 0; n < 8; ++n)
    if (bas == (Mword(1) << n) - 1)
      {
        buf[0] = 'l';
        buf[1] = 'e';
        buf[2] = 'n';
        buf[3] = ':';
        buf[4] = char('0' + n);
        buf[5] = 0;
        return;
      }
  // Masks without a len form, such as 0xff or 0xc, are shown with bit 7 first, so 0xc reads
  // 00001100.
  for (unsigned i = 0; i < 8; ++i)
    buf[i] = (bas & (0x80u >> i)) ? '1' : '0';
  buf[8] = 0;
}

char const *Kmon_bp::version_name(unsigned version)
{
  static char const *const names[] = { nullptr, "v6", "v6.1", "v7 base", "v7 all", "v7.1" };
  return version < sizeof(names) / sizeof(names[0]) ? names[version] : nullptr;
}
