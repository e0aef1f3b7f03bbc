// The test program in the root pager's slot: checks how the kernel started
// it, then serves the page faults of the root-task slot's program (and of
// the threads it starts in other tasks) from its own 1:1 address space.

#include "layout.h"
#include "qk/fault_proto.h"
#include "qk/kip.h"
#include "qk_caps.h"
#include "qk_ipc.h"
#include "qk_start.h"
#include "qk_thread.h"
#include "utest.h"

namespace {

uint32_t kip_phys;

void start_registers(Utest::Case &c)
{
  c.expect_eq("sp at entry", qk_start_regs.sp, 0);
  auto const *kip = reinterpret_cast<qk_kernel_info_t const volatile *>(kip_phys);
  c.expect_eq("KIP magic at r0", kip->magic, Qk::Kip::Magic);
  c.expect_eq("UTCB", reinterpret_cast<uint32_t>(Qk::utcb()), 0xbfff0000);
}

class Pager
{
public:
  // Answers the request in the UTCB with the reply's tag.
  qk_msgtag_t handle(qk_msgtag_t req);

private:
  qk_msgtag_t page_fault(uint32_t pfa, uint32_t pc);
  qk_msgtag_t request(unsigned words);

  uint32_t _retry_page = ~0u;
  unsigned _retry_faults = 0;
};

qk_msgtag_t Pager::handle(qk_msgtag_t req)
{
  Qk::Utcb *u = Qk::utcb();
  Qk::Page_fault_msg const pf(u);
  if (req.label() == Qk::Proto_page_fault && req.words() >= pf.Words)
    return page_fault(pf.address(), pf.pc());
  if (req.label() == Utest::Pager_protocol)
    return request(req.words());
  return qk_msgtag_t(-Qk::QK_EBADPROTO, 0, 0, 0);
}

qk_msgtag_t Pager::page_fault(uint32_t pfa, uint32_t pc)
{
  uint32_t page = pfa & ~0xfffu;
  if (page == _retry_page && ++_retry_faults == 1)
    return qk_msgtag_t(0, 0, 0, 0);  // no page: the access is retried

  if (page < Utest::Roottask_lo || page >= Utest::Roottask_hi)
    {
      Utest::Text t;
      t << "PAGER0: refused page fault at " << Utest::hex(pfa) << " pc " << Utest::hex(pc);
      Utest::print_line(t);
      return qk_msgtag_t(-1, 0, 0, 0);
    }

  // Touching the page maps it here (1:1); then it can be handed on.
  uint32_t volatile *p = reinterpret_cast<uint32_t volatile *>(page);
  if (page == _retry_page)
    *p = Utest::Retry_marker | _retry_faults;
  else
    (void)*p;
  Qk::set_map_item(Qk::utcb(), 0, Qk_fpage::mem(page, 12, Qk_fpage::RWX), page);
  return qk_msgtag_t(0, 0, 1, 0);
}

qk_msgtag_t Pager::request(unsigned words)
{
  Qk::Utcb *u = Qk::utcb();
  if (words >= 1 && u->mr[0] == Utest::Pager_map_kip)
    {
      Qk::set_map_item(u, 0, Qk_fpage::mem(kip_phys, 12, Qk_fpage::R));
      return qk_msgtag_t(0, 0, 1, 0);
    }
  if (words >= 2 && u->mr[0] == Utest::Pager_arm_retry)
    {
      _retry_page = u->mr[1] & ~0xfffu;
      _retry_faults = 0;
      return qk_msgtag_t(0, 0, 0, 0);
    }
  return qk_msgtag_t(-Qk::QK_ENOSYS, 0, 0, 0);
}

[[noreturn]] void serve()
{
  static Pager pager;
  bool reported = false;
  for (;;)
    {
      Qk::Invoke_result r = Qk::wait();
      if (r.tag.has_error())
        {
          if (!reported)
            {
              Utest::Text t;
              t << "PAGER0: receive failed: " << Qk::result(r);
              Utest::print_line(t);
              reported = true;
            }
          continue;
        }
      // Answer and take the next request in one go; a failure (the caller
      // went away) starts over with a plain receive.
      do
        r = Qk::reply_and_wait(pager.handle(r.tag));
      while (!r.tag.has_error());
    }
}

}

extern "C" void qk_main(uint32_t r0)
{
  kip_phys = r0;
  Utest::run("pager0_start", start_registers);
  Utest::summary("utest_pager0");
  // Above every thread of the program it serves, as the root pager runs: a
  // busy thread of that program must not starve the faults of the others.
  if (Qk::run_thread(Qk::Cap_scheduler, Qk::Cap_own_thread, 255) < 0)
    {
      Utest::Text t;
      t << "PAGER0: could not set scheduling priority";
      Utest::print_line(t);
    }
  serve();
}
