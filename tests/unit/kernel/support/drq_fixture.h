#pragma once
// CPUs 0, 1 and 2 online and CPU 5 present but never online, each with
// fresh ready, timeout and pending queues and a kernel context of
// priority 0 that runs there; interrupts masked, no IPIs recorded.

#include <gtest/gtest.h>

#include <new>

#include "arm/cpu.h"
#include "context_fake.h"
#include "cpu_call.h"
#include "cpu_sim.h"
#include "ipi_fake.h"
#include "proc.h"
#include "rcupdate.h"
#include "ready_queue.h"
#include "timeout.h"

class Drq_fixture : public ::testing::Test
{
protected:
  static constexpr unsigned Offline = 5;
  static constexpr unsigned Online_cpus = 3;

  void SetUp() override
  {
    Cpu_sim::boot({ 0, 1, 2, Offline });
    for (unsigned c : { 0u, 1u, 2u, Offline })
      {
        new (&Timeout_q::timeout_q.cpu(c)) Timeout_q();
        new (&Sched_context::rq.cpu(c)) Ready_queue_fp(c);
        new (&Context::Pending_rqq::rq.cpu(c)) Context::Pending_rqq();
        new (&Context::kernel_drq(c)) Kernel_drq();
        new (&Cpu_call_queue::queue.cpu(c)) Cpu_call_queue();
        new (&Rcu::rcu_data.cpu(c)) Rcu_data(c);
        Ipi::stat(c) = {};
        Context::set_kernel_context(c, nullptr);
      }
    Rcu::init();
    for (unsigned c = 0; c < Online_cpus; ++c)
      {
        Cpu::set_online(c);
        k[c] = blocks.make(c, c, 0);
        Context::set_kernel_context(c, k[c]);
        rq(c).enqueue(k[c]->sched());
        rq(c).set_current_sched(k[c]->sched());
      }
    Context_fake::reset();
    Ipi_fake::reset();
    Proc::cli();
    on(k[0]);
  }

  void TearDown() override
  {
    // The kernel itself sends only requests (and the debugger's stop).
    for (auto const &s : Ipi_fake::sent)
      EXPECT_EQ(s.msg, Ipi::Request);
    Context_fake::reset();
    Ipi_fake::reset();
    Cpu_sim::run_on(0);
    Proc::sti();
  }

  // From now on the calling code is c running on its CPU.
  static void on(Context *c)
  {
    Cpu_sim::run_on(c->cpu());
    Context_fake::run_as(c);
  }

  // A context in block i (above the kernel contexts) homed on cpu.
  Context_fake::Test_context *make(unsigned i, unsigned cpu, unsigned prio)
  { return blocks.make(Online_cpus + i, cpu, prio); }

  static Ready_queue_fp &rq(unsigned cpu) { return Sched_context::rq.cpu(cpu); }
  static Context::Pending_rqq &pending(unsigned cpu) { return Context::Pending_rqq::rq.cpu(cpu); }

  Context_fake::Blocks<10> blocks;
  Context_fake::Test_context *k[Online_cpus] = {};
};
