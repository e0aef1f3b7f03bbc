// The kernel's command line turned into the kernel-options record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "koptions.h"

using namespace Qk_kernel_options;

namespace {

Options parsed(char const *cmdline, std::string *out = nullptr)
{
  // Zeroed apart from magic and version, so a flag or value found later was set by the parser.
  Options o{};
  o.magic = Magic;
  o.version = Version_current;
  // Output is captured even when the caller does not want it, which keeps warnings out of the test
  // log.
  testing::internal::CaptureStdout();
  kcmdline_parse(cmdline, &o);
  std::string const printed = testing::internal::GetCapturedStdout();
  if (out)
    *out = printed;
  return o;
}

struct Flag_case
{
  char const *cmdline;
  uint32_t flags;
};

TEST(Kcmdline, FlagOptionsAfterABlank)
{
  // The whole flag word is compared, so an option that also sets a neighbour's bit fails.
  Flag_case const cases[] = {
    { "tessel -serial_esc", F_serial_esc },
    { "tessel", 0 },
    { "tessel -wait -noserial -noscreen -nokmon -nohlt",
      F_wait | F_noserial | F_noscreen | F_nokmon | F_nohlt },
    { "tessel -apic -loadcnt -watchdog -irq0 -nosfn -kmon_never_stop",
      F_apic | F_loadcnt | F_watchdog | F_irq0 | F_nosfn | F_kmon_never_stop },
    // A plain substring search: the start of a longer word counts.
    { "tessel -escape", F_esc },
    { "tessel -esc", F_esc },
    // No blank before it: inside a word or at the line's start.
    { "tessel x-wait", 0 },
    { "-wait", 0 },
    // The line need not begin with the kernel's name for later options.
    { "tessel x-wait -wait", F_wait },
  };
  for (Flag_case const &c : cases)
    EXPECT_EQ(parsed(c.cmdline).flags, c.flags) << c.cmdline;
}

TEST(Kcmdline, ValueOptionsNeedABlankOrEquals)
{
  Options o = parsed("tessel -kmemsize 8192");
  EXPECT_EQ(o.flags, F_kmemsize);
  EXPECT_EQ(o.kmemsize, 8192u);

  o = parsed("tessel -kmemsize=8192");
  EXPECT_EQ(o.flags, F_kmemsize);
  EXPECT_EQ(o.kmemsize, 8192u);

  // Unlike a plain flag, a value option followed directly by other characters is ignored
  // completely: neither its flag nor its value is set.
  o = parsed("tessel -kmemsize8192");
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(o.kmemsize, 0u);

  // The number's prefix picks the base: 0x10000 is hexadecimal for 65536 and 010 is octal for 8.
  o = parsed("tessel -tbuf_entries=0x10000 -out_buf 010");
  EXPECT_EQ(o.flags, F_tbuf_entries | F_out_buf);
  EXPECT_EQ(o.tbuf_entries, 65536u);
  EXPECT_EQ(o.out_buf, 8u);

  // What the prefix yields: no digit gives 0, the option still counts.
  o = parsed("tessel -out_buf=zz");
  EXPECT_EQ(o.flags, F_out_buf);
  EXPECT_EQ(o.out_buf, 0u);

  // A negative number is accepted and wraps to 32 bits.
  o = parsed("tessel -kmemsize=-1");
  EXPECT_EQ(o.kmemsize, 0xffffffffu);
}

TEST(Kcmdline, KmonCommandIsOneWordOfAtMost127Characters)
{
  // The command ends at the blank, so the option after it is still recognised.
  Options o = parsed("tessel -kmon_cmd=bt -nokmon");
  EXPECT_EQ(o.flags, F_kmon_cmd | F_nokmon);
  EXPECT_STREQ(o.kmon_cmd, "bt");

  // A longer word is cut to 127 characters and still ends in a zero byte; the flag is set all the
  // same.
  std::string const long_cmd = "tessel -kmon_cmd " + std::string(200, 'k');
  o = parsed(long_cmd.c_str());
  EXPECT_EQ(o.flags, F_kmon_cmd);
  EXPECT_EQ(std::string(o.kmon_cmd), std::string(127, 'k'));

  // The character after the option name must be a blank or an equals sign, so a longer word does
  // not match.
  o = parsed("tessel -kmon_cmdx");
  EXPECT_EQ(o.flags, 0u);
}

TEST(Kcmdline, MovedComOptionsOnlyWarn)
{
  std::string out;
  // Two moved options on one line give the warning only once, and neither sets a flag.
  Options o = parsed("tessel -comport 1 -comspeed=115200", &out);
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(out,
            "WARNING: Command line options -comport, -comspeed and -comirq\n"
            "         have been moved to bootstrap and are shared between\n"
            "         Tessel and bootstrap now. Please remove them from\n"
            "         your Tessel command line, they do not have an effect\n"
            "         there.\n");

  // The string still holds the earlier warning, so an empty result shows that nothing was printed
  // this time.
  parsed("tessel -serial_esc", &out);
  EXPECT_EQ(out, "");
}

TEST(Kcmdline, NoCommandLineSetsNothing)
{
  // A null command line is allowed and leaves the record as it was, magic included.
  Options const o = parsed(nullptr);
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(o.magic, Magic);
}

}
