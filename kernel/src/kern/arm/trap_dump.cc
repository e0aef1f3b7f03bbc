/*
 * Formats a trap frame as text and passes it to put: the class and fault words, the registers,
 * then the memory around the pc if that lies in the kernel image. Memory is read through _read,
 * and only after word_in_image() has accepted the address.
 */
#include "trap_dump.h"

#include "kstdio.h"

char const *Trap_dump::class_name(unsigned cls)
{
  // An error word of 0x94000045 shifted right by 26 gives 0x25, a data abort in the kernel.
  switch (cls)
    {
    case 0x00: return "undef insn";
    case 0x01: return "WFx";
    case 0x03: return "MCR (CP15)";
    case 0x04: return "MCRR (CP15)";
    case 0x05: return "MCR (CP14)";
    case 0x06: return "LDC (CP14)";
    case 0x07: return "coproc trap";
    case 0x08: return "MRC (CP10)";
    case 0x0a: return "BXJ";
    case 0x0c: return "MRRC (CP14)";
    case 0x11: return "SVC";
    case 0x12: return "HVC";
    case 0x13: return "SMC";
    case 0x20: return "prefetch abt (usr)";
    case 0x21: return "prefetch abt (kernel)";
    case 0x24: return "data abt (user)";
    case 0x25: return "data abt (kernel)";
    case 0x3e: return "<TrExc>";
    case 0x3f: return "<IPC>";
    default:   return "";
    }
}

void Trap_dump::print(Trap_state const &ts, Put_text put, void *ctx) const
{
  using Ul = unsigned long;
  // Each piece overwrites this buffer, so put must have finished with the text when it returns.
  char buf[192];

  snprintf(buf, sizeof(buf), "EXCEPTION: (%02x) %s pfa=%08lx, error=%08lx psr=%08lx\n",
           ts.exception_class(), class_name(ts.exception_class()),
           Ul(ts.pfa), Ul(ts.error), Ul(ts.psr));
  put(ctx, buf);

  Mword const *r = ts.r;
  snprintf(buf, sizeof(buf),
           "R[0]: %08lx %08lx %08lx %08lx  %08lx %08lx %08lx %08lx\n"
           "R[8]: %08lx %08lx %08lx %08lx  %08lx %08lx %08lx %08lx\n",
           Ul(r[0]), Ul(r[1]), Ul(r[2]), Ul(r[3]), Ul(r[4]), Ul(r[5]), Ul(r[6]), Ul(r[7]),
           Ul(r[8]), Ul(r[9]), Ul(r[10]), Ul(r[11]), Ul(r[12]), Ul(ts.usp), Ul(ts.ulr),
           Ul(ts.pc));
  put(ctx, buf);

  if (ts.pc < _image_start || ts.pc >= _image_end)
    return;

  snprintf(buf, sizeof(buf), "Data around PC at 0x%lx:\n", Ul(ts.pc));
  put(ctx, buf);
  // Seven words, 8 bytes apart, centred on the pc.
  for (int d = -24; d <= 24; d += 8)
    {
      Address a = ts.pc + d;
      // Near an end of the image some words fall outside: with the pc 8 bytes after its start,
      // offsets -24 and -16 are skipped.
      if (!word_in_image(a))
        continue;
      snprintf(buf, sizeof(buf), "%s0x%08lx: %08x\n", d == 0 ? "->" : "  ", Ul(a),
               unsigned(_read(a)));
      put(ctx, buf);
    }
}
