#include "koptions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace Qk_kernel_options;

namespace {

struct Flag_option
{
  char const *pattern;
  uint32_t flag;
};

// Every pattern begins with a blank: the line begins with the kernel's name.
constexpr Flag_option Flag_options[] = {
  { " -wait", F_wait },
  { " -serial_esc", F_serial_esc },
  { " -noserial", F_noserial },
  { " -noscreen", F_noscreen },
  { " -esc", F_esc },
  { " -nokmon", F_nokmon },
  { " -nohlt", F_nohlt },
  { " -apic", F_apic },
  { " -loadcnt", F_loadcnt },
  { " -watchdog", F_watchdog },
  { " -irq0", F_irq0 },
  { " -nosfn", F_nosfn },
  { " -kmon_never_stop", F_kmon_never_stop },
};

// The text after "pattern " or "pattern=", or null.
char const *option_value(char const *cmdline, char const *pattern)
{
  char const *s = strstr(cmdline, pattern);
  if (!s)
    return nullptr;
  s += strlen(pattern);
  return *s == ' ' || *s == '=' ? s + 1 : nullptr;
}

// Sets `flag` and reads the number when the option is there.
[[nodiscard]] bool value_option(char const *cmdline, char const *pattern,
                                uint32_t flag, Options *o, uint32_t *value)
{
  char const *v = option_value(cmdline, pattern);
  if (!v)
    return false;
  o->flags |= flag;
  *value = static_cast<uint32_t>(strtol(v, nullptr, 0));
  return true;
}

}

void kcmdline_parse(char const *cmdline, Options *o)
{
  if (!cmdline)
    return;

  for (Flag_option const &f : Flag_options)
    if (strstr(cmdline, f.pattern))
      o->flags |= f.flag;

  // The record is packed: its fields are written by value, never through
  // a word pointer.
  uint32_t v;
  if (value_option(cmdline, " -kmemsize", F_kmemsize, o, &v))
    o->kmemsize = v;
  if (value_option(cmdline, " -tbuf_entries", F_tbuf_entries, o, &v))
    o->tbuf_entries = v;
  if (value_option(cmdline, " -out_buf", F_out_buf, o, &v))
    o->out_buf = v;

  if (char const *v = option_value(cmdline, " -kmon_cmd"))
    {
      o->flags |= F_kmon_cmd;
      size_t len = strcspn(v, " ");
      if (len > Kmon_cmd_size - 1)
        len = Kmon_cmd_size - 1;
      memcpy(o->kmon_cmd, v, len);
      o->kmon_cmd[len] = 0;
    }

  if (strstr(cmdline, "-comport") || strstr(cmdline, "-comspeed")
      || strstr(cmdline, "-comirq"))
    puts("WARNING: Command line options -comport, -comspeed and -comirq\n"
         "         have been moved to bootstrap and are shared between\n"
         "         Tessel and bootstrap now. Please remove them from\n"
         "         your Tessel command line, they do not have an effect\n"
         "         there.");
}
