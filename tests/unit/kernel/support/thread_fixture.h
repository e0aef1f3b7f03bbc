#pragma once
// Real tasks (Task_fixture) and CPU 0's scheduling state for thread tests:
// fresh ready and timeout queues, an idle context that the calling code
// runs as, the KIP clock at 0, interrupts masked.

#include <new>

#include "arm/cpu.h"
#include "console_fakes.h"
#include "context_fake.h"
#include "kobject_hooks_fake.h"
#include "per_cpu_data.h"
#include "proc.h"
#include "ready_queue.h"
#include "task_fixture.h"
#include "thread_board_fake.h"
#include "thread_object.h"
#include "timeout.h"

class Thread_fixture : public Task_fixture
{
protected:
  // A kernel-user area of the caller's task.
  static constexpr Address Ku_base = 0x10000000;

  void SetUp() override
  {
    Task_fixture::SetUp();
    new (&Timeout_q::timeout_q.cpu(0)) Timeout_q();
    new (&Sched_context::rq.cpu(0)) Ready_queue_fp(0);
    Console_fakes::clock = 0;
    Context_fake::reset();
    Thread_board_fake::reset();
    idle = blocks.make(0, 0, 0);
    Context::set_kernel_context(0, idle);
    Context_fake::run_as(idle);
    Proc::cli();
    ASSERT_EQ(caller->alloc_ku_mem(Qk_fpage::mem(Ku_base, 12, Qk_fpage::RW)), 0);
  }

  void TearDown() override
  {
    Context_fake::reset();
    Proc::sti();
    Context::set_kernel_context(0, nullptr);
    Task_fixture::TearDown();
  }

  // A new thread charged to q.
  Thread_object *new_thread(Ram_quota *q)
  {
    Qk::Err err = Qk::QK_EOK;
    Kobject *o = Thread_object::create(q, nullptr, qk_msgtag_t(), &utcb, &err);
    return static_cast<Thread_object *>(o);
  }

  // CPU 1 online with per-CPU data of its own: its ready queue, timeout
  // queue and pending list (CPU 0's pending list made afresh as well).
  static void add_cpu1()
  {
    ASSERT_TRUE(Per_cpu_data_alloc::alloc(1));
    new (&Sched_context::rq.cpu(1)) Ready_queue_fp(1);
    new (&Timeout_q::timeout_q.cpu(1)) Timeout_q();
    for (unsigned c : {0u, 1u})
      new (&Context::Pending_rqq::rq.cpu(c)) Context::Pending_rqq();
    Cpu::set_online(1);
  }

  // t bound to the caller's task, alive on CPU 0 and queued there.
  void start(Thread_object *t, Mword pc = 0x1000, Mword sp = 0x2000)
  {
    ASSERT_TRUE(t->bind(caller, Ku_base));
    t->set_home_cpu(0);
    t->set_cpu(0);
    t->ex_regs(pc, sp, 0);
  }

  Context_fake::Blocks<1> blocks;
  Context_fake::Test_context *idle = nullptr;
  Test_quota q{0x100000};
};
