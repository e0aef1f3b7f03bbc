#pragma once
// CPUs 0 and 1 with fresh ready queues, timeout queues and kernel-context
// slots, the KIP clock at 0, interrupts masked, and no recorded switches.

#include <gtest/gtest.h>

#include <new>

#include "console_fakes.h"
#include "context_fake.h"
#include "cpu_sim.h"
#include "proc.h"
#include "ready_queue.h"
#include "timeout.h"

class Sched_fixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Cpu_sim::boot({ 0, 1 });
    for (unsigned c : { 0u, 1u })
      {
        reset_queues(c);
        Context::set_kernel_context(c, nullptr);
      }
    Console_fakes::clock = 0;
    Context_fake::reset();
    Proc::cli();
  }

  void TearDown() override
  {
    Context_fake::reset();
    Proc::sti();
  }

  // Empty timeout and ready queues for cpu.
  static void reset_queues(unsigned cpu)
  {
    new (&Timeout_q::timeout_q.cpu(cpu)) Timeout_q();
    new (&Sched_context::rq.cpu(cpu)) Ready_queue_fp(cpu);
  }

  static Ready_queue_fp &rq(unsigned cpu = 0) { return Sched_context::rq.cpu(cpu); }
};
