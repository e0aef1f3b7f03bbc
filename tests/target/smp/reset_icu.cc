// A board reset requested through the interrupt-controller object's
// platform control by a thread on another CPU than the boot CPU. The
// system test sees the emulator exit.

#include "qk_caps.h"
#include "qk_ipc.h"
#include "smp_env.h"

using namespace Qk;

namespace {

[[noreturn]] void resetter()
{
  Stest::say("platform_reset", "resetting");
  Utcb *u = utcb();
  u->mr[0] = 1;  // shutdown
  u->mr[1] = 1;  // reboot
  (void)call(Cap_icu, qk_msgtag_t(0, 2, 0, 0));
  Stest::say("platform_reset", "FAIL still running");
  park();
}

void platform_reset(Utest::Case &c)
{
  (void)Smp::start_thread(c, {.entry = resetter, .cpus = Smp::cpu_bit(2)});
  Smp::sleep_ms(5000);
  c.fail() << "no reset";
}

}

extern "C" void qk_main(uint32_t)
{
  Stest::run("setup", Smp::setup);
  Stest::run("platform_reset", platform_reset);
  Stest::summary("smp_reset_icu");
}
