// A thread in vCPU mode with a user task: the user code's page faults and
// exceptions, a message and an IRQ each reach the vCPU as an upcall at its
// entry, and every resume continues the user code where it was. The user
// code gets the FPU only when the vCPU allows it; an IRQ that came while the
// vCPU handled an upcall arrives through the resume's poll. The user code
// waits for the message with big-endian data accesses on, which the
// kernel's way to the entry must not carry into privileged code.

#include "env.h"
#include "qk/vcpu.h"
#include "qk_factory.h"
#include "qk_gate.h"
#include "qk_task.h"
#include "qk_thread.h"

using namespace Qk;
using Utest::Case;
using Utest::One_second;

// The user code, alone in its page. It reports each step in the first word
// of user_data; the loops wait for the vCPU to move it on.
extern "C" void user_code();
extern "C" void user_wait_message();
extern "C" void user_after_message();
extern "C" void user_wait_irq();
extern "C" void user_after_irq();
extern "C" uint32_t user_data[1024];
asm(".pushsection .text.vcpu_user, \"ax\"\n"
    ".balign 4096\n"
    ".globl user_code, user_wait_message, user_after_message, user_wait_irq, user_after_irq\n"
    "user_code:\n"                 // its fetch faults first
    "  ldr r0, =user_data\n"
    "  ldr r1, [r0]\n"             // a data fault
    "  mov r1, #1\n"
    "  str r1, [r0]\n"
    "  mrc p15, 0, r2, c13, c0, 3\n"   // TPIDRURO of the user task
    "  str r2, [r0, #4]\n"
    "  .word 0xe7f000f0\n"         // undefined: the vCPU steps over it
    "  .word 0xeeb00a40\n"         // vmov.f32 s0, s0: repeated with the FPU allowed
    "  setend be\n"
    "  mov r1, #2\n"
    "  str r1, [r0]\n"             // reads 0x02000000 in little-endian
    "user_wait_message:\n"
    "  b user_wait_message\n"
    "user_after_message:\n"
    "  setend le\n"
    "  mov r1, #3\n"
    "  str r1, [r0]\n"
    "user_wait_irq:\n"
    "  b user_wait_irq\n"
    "user_after_irq:\n"
    "  mov r1, #4\n"
    "  str r1, [r0]\n"
    "  svc #0\n"                   // the end
    "  b .\n"
    ".ltorg\n"
    ".popsection\n");

// The vCPU's entry: a big-endian user state may have been interrupted.
// r0 holds the area's address after a resume's poll.
extern "C" [[noreturn]] void vcpu_handler(uint32_t r0);
extern "C" void vcpu_entry();
asm(".pushsection .text.vcpu_entry, \"ax\"\n"
    ".globl vcpu_entry\n"
    "vcpu_entry:\n"
    "  setend le\n"
    "  b vcpu_handler\n"
    ".popsection\n");

alignas(4096) uint32_t user_data[1024];

namespace {

constexpr uint32_t Message_label = 0x3a0;
constexpr uint32_t Irq_label = 0x3b0;
constexpr uint32_t Poll_label = 0x3b8;
constexpr uint32_t Done_label = 0x3c0;
constexpr uint32_t Error_event = Vcpu_state::Error_event >> 26;
constexpr uint32_t User_tpidruro = 0x7e5;

// What an upcall found in the area.
struct Upcall
{
  uint32_t exc_class;
  uint32_t pfa;
  uint32_t pc;
  uint32_t psr;
  uint16_t saved_flags;
  uint32_t label;  // of a message or IRQ
  uint32_t word;   // the message's first word
  uint32_t r0;     // at the entry
  uint32_t tpidruro;
};

constexpr unsigned Max_upcalls = 16;
Upcall upcalls[Max_upcalls];
unsigned volatile n_upcalls;
int volatile resume_error;

Vcpu_state *area;
alignas(8) char handler_stack[2048];
uint32_t vcpu_slot, user_task_slot, irq_slot, poll_irq_slot;
uint32_t vcpu_cpus;

[[nodiscard]] uint32_t user_word()
{ return *static_cast<uint32_t volatile *>(&user_data[0]); }

// Waits up to a second for the user code's report.
[[nodiscard]] bool wait_for_user_word(uint32_t want)
{
  for (unsigned i = 0; i < 100 && user_word() != want; ++i)
    Utest::sleep_ms(10);
  return user_word() == want;
}

}

void vcpu_handler(uint32_t r0)
{
  Vcpu_state *v = area;
  Upcall &u = upcalls[n_upcalls < Max_upcalls ? n_upcalls : Max_upcalls - 1];
  u = {v->saved.error >> 26, v->saved.pfa, v->saved.pc, v->saved.psr, v->saved_flags,
       v->ipc[4], utcb()->mr[0], r0, tpidruro()};
  n_upcalls = n_upcalls + 1;

  unsigned items = 0;
  switch (u.exc_class)
    {
    case 0x20:  // prefetch abort
    case 0x24:  // data abort
      {
        // The page is mapped here (the pager sees to it) and then given to
        // the user task at the same address.
        uint32_t page = u.pfa & ~0xfffu;
        (void)*reinterpret_cast<uint32_t volatile *>(page);
        set_map_item(utcb(), 1, Qk_fpage::mem(page, 12, Qk_fpage::RWX), page);
        items = 1;
        break;
      }
    case Error_event:
      if (u.label == Message_label)
        {
          utcb()->mr[0] = u.word + 1;
          (void)reply(qk_msgtag_t(0, 1, 0, 0));
          v->saved.pc = reinterpret_cast<uint32_t>(user_after_message);
          // Events are off in here: the IRQ waits for the resume.
          (void)irq_trigger(poll_irq_slot);
        }
      else if (u.label == Irq_label)
        v->saved.pc = reinterpret_cast<uint32_t>(user_after_irq);
      break;
    case 0x00:  // undefined instruction: the pc is behind it
      break;
    case 0x07:  // the FPU, which the user task may not use yet
      v->saved_flags |= Vcpu_state::F_fpu;
      v->saved.pc -= 4;
      break;
    default:
      // The svc at the end, or anything unexpected: the main thread checks.
      (void)send(Cap_own_thread, qk_msgtag_t(), Timeouts_never, Done_label);
      park();
    }
  resume_error = thread_vcpu_resume(items);
  park();
}

namespace {

[[noreturn]] void vcpu_thread()
{
  Vcpu_state *v = area;
  v->entry_ip = reinterpret_cast<uint32_t>(vcpu_entry);
  v->entry_sp = reinterpret_cast<uint32_t>(handler_stack + sizeof(handler_stack));
  v->user_task = user_task_slot << QK_CAP_SHIFT;
  v->user_tpidruro = User_tpidruro;
  v->saved = {};
  v->saved.pc = reinterpret_cast<uint32_t>(user_code);
  v->saved.psr = 0x10;
  v->saved_flags = Vcpu_state::F_user;
  v->flags = 0;
  resume_error = thread_vcpu_resume();
  park();
}

Upcall const *upcall(unsigned i)
{
  return i < n_upcalls && i < Max_upcalls ? &upcalls[i] : nullptr;
}

// Upcall i has the class and, where given, the fault address or pc.
bool expect_upcall(Case &c, char const *what, unsigned i, uint32_t exc_class, uint32_t pfa,
                   uint32_t pc)
{
  Upcall const *u = upcall(i);
  if (!u)
    {
      c.fail() << what << ": no upcall " << i << ", " << n_upcalls << " so far, resume "
               << resume_error;
      return false;
    }
  return c.expect_eq(what, u->exc_class, exc_class)
         && (!pfa || c.expect_eq("fault address", u->pfa, pfa))
         && (!pc || c.expect_eq("pc", u->pc, pc))
         && c.expect_eq("TPIDRURO of the own task", u->tpidruro, area->own_tpidruro)
         && c.expect_eq("from the user task", u->saved_flags & Vcpu_state::F_user,
                        Vcpu_state::F_user);
}

void faults(Case &c)
{
  n_upcalls = 0;
  resume_error = 0;
  user_data[0] = user_data[1] = 0;
  area = reinterpret_cast<Vcpu_state *>(Utest::new_utcb());
  vcpu_slot = Utest::new_slot();
  user_task_slot = Utest::new_slot();
  if (!c.expect_eq("user task", create_task(Cap_factory, user_task_slot, Qk_fpage()), 0)
      || !c.expect_eq("vCPU thread", create_thread(Cap_factory, vcpu_slot), 0)
      || !c.expect_eq("bind", thread_control(vcpu_slot, Cap_own_task, Utest::new_utcb(),
                                             Cap_pager, 0), 0)
      || !c.expect_eq("vCPU mode", thread_vcpu_control(vcpu_slot, reinterpret_cast<uint32_t>(area)), 0)
      || !c.expect_eq("area registered", area->magic, Vcpu_state::Magic)
      || !c.expect_eq("run", run_thread(Cap_scheduler, vcpu_slot, 1, 0, vcpu_cpus), 0)
      || !c.expect_eq("start", thread_ex_regs(vcpu_slot, reinterpret_cast<uint32_t>(vcpu_thread),
                                              Utest::new_stack()), 0))
    return;

  if (!c.expect("user code at its message loop", wait_for_user_word(0x02000000)))
    {
      c.fail() << "user word " << Utest::hex(user_word()) << ", " << n_upcalls
               << " upcalls, resume " << resume_error;
      return;
    }
  uint32_t const code = reinterpret_cast<uint32_t>(user_code);
  uint32_t const data = reinterpret_cast<uint32_t>(user_data);
  (void)(expect_upcall(c, "code fetch", 0, 0x20, code, code)
         && expect_upcall(c, "data access", 1, 0x24, data, code + 4)
         && expect_upcall(c, "undefined instruction", 2, 0x00, 0, code + 28)
         && expect_upcall(c, "FPU without permission", 3, 0x07, 0, code + 32));
  c.expect_eq("TPIDRURO in the user task", user_data[1], User_tpidruro);
  c.expect_eq("upcalls", n_upcalls, 4);
  c.expect_eq("user task mapped into the area's selector", area->user_task,
              (user_task_slot << QK_CAP_SHIFT) | 1);
}

void message(Case &c)
{
  poll_irq_slot = Utest::new_slot();
  if (!c.expect_eq("user code at its message loop", user_word(), 0x02000000)
      || !c.expect_eq("create IRQ", create_irq(Cap_factory, poll_irq_slot), 0)
      || !c.expect_eq("bind IRQ to the vCPU", bind_thread(poll_irq_slot, vcpu_slot, Poll_label), 0))
    return;
  utcb()->mr[0] = 0x41;
  Invoke_result r = call(vcpu_slot, qk_msgtag_t(0, 1, 0, 0), One_second, Message_label);
  c.expect_eq("reply of the vCPU", result(r), 0);
  c.expect_eq("its word", utcb()->mr[0], 0x42);
  if (!expect_upcall(c, "message", 4, Error_event, 0,
                     reinterpret_cast<uint32_t>(user_wait_message)))
    return;
  c.expect_eq("label", upcalls[4].label, Message_label);
  c.expect_eq("word", upcalls[4].word, 0x41);
  c.expect_eq("big-endian data in the interrupted state", upcalls[4].psr & 0x200, 0x200);
  c.expect("resumed after the loop", wait_for_user_word(3));
  // The resume found the IRQ pending and went to the entry instead, with
  // the state to resume untouched.
  if (expect_upcall(c, "IRQ at the resume", 5, Error_event, 0,
                    reinterpret_cast<uint32_t>(user_after_message)))
    {
      c.expect_eq("label", upcalls[5].label, Poll_label);
      c.expect_eq("area in r0", upcalls[5].r0, reinterpret_cast<uint32_t>(area));
    }
}

void irq(Case &c)
{
  irq_slot = Utest::new_slot();
  if (!c.expect_eq("create IRQ", create_irq(Cap_factory, irq_slot), 0)
      || !c.expect_eq("bind IRQ to the vCPU", bind_thread(irq_slot, vcpu_slot, Irq_label), 0)
      || !c.expect_eq("user code at its IRQ loop", user_word(), 3))
    return;
  c.expect_eq("trigger", irq_trigger(irq_slot), 0);
  Invoke_result r = receive(vcpu_slot, One_second);
  c.expect_eq("the vCPU's last upcall", result(r), 0);
  c.expect_eq("its label", r.label, Done_label);
  if (expect_upcall(c, "IRQ", 6, Error_event, 0, reinterpret_cast<uint32_t>(user_wait_irq)))
    c.expect_eq("label", upcalls[6].label, Irq_label);
  c.expect_eq("resumed after the loop", user_word(), 4);
  (void)expect_upcall(c, "exception at the end", 7, 0x11, 0, 0);
  c.expect_eq("upcalls", n_upcalls, 8);
  c.expect_eq("no resume failed", resume_error, 0);

  // The thread dies with its user task still held; then the task goes.
  Utest::delete_caps({irq_slot, poll_irq_slot, vcpu_slot, user_task_slot});
  c.expect_eq("vCPU thread gone", task_cap_valid(Cap_own_task, vcpu_slot), 0);
}

}

extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  // On another CPU events reach the user code while it runs; on this
  // thread's CPU the two take turns, in their different tasks.
  struct
  {
    uint32_t cpus;
    char const *faults, *message, *irq;
  } const runs[] = {
    { 2, "vcpu_faults", "vcpu_message", "vcpu_irq" },
    { 1, "vcpu_faults_same_cpu", "vcpu_message_same_cpu", "vcpu_irq_same_cpu" },
  };
  for (auto const &r : runs)
    {
      vcpu_cpus = r.cpus;
      Utest::run(r.faults, faults);
      Utest::run(r.message, message);
      Utest::run(r.irq, irq);
    }
  Utest::summary("utest_vcpu");
}
