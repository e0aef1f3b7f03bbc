#pragma once
// Real threads that run in turn on the simulated CPUs: a thread that blocks
// switches to the highest-priority ready one, which then runs the action
// the test gave it (once). A thread blocked deeper in the test's call chain
// must be ready again when the actions above it have returned.

#include <functional>
#include <map>
#include <vector>

#include "mem_space.h"
#include "ready_queue.h"
#include "thread_fixture.h"

class Running_threads_fixture : public Thread_fixture
{
protected:
  void SetUp() override
  {
    Thread_fixture::SetUp();
    idle->set_space(Mem_space::kernel_space());
    rq().enqueue(idle->sched());
    Context_fake::on_switch = [this](Context *, Context *to) {
      auto it = acts.find(to);
      if (it == acts.end())
        return;
      std::function<void()> f = std::move(it->second);
      acts.erase(it);
      f();
    };
  }

  void TearDown() override
  {
    Context_fake::run_as(idle);
    Context_fake::on_switch = nullptr;
    EXPECT_TRUE(acts.empty());
    release_objects();
    for (Thread_object *t : threads)
      {
        Sched_context::rq.cpu(t->home_cpu() == 1 ? 1 : 0).dequeue(t->sched());
        t->state_add(Thread_dead);
        if (t->bound_to_user_task())
          t->unbind();
        delete t;
      }
    rq().dequeue(idle->sched());
    EXPECT_EQ(q.current(), 0u);
    Thread_fixture::TearDown();
  }

  // What a test built beside its threads goes before them.
  virtual void release_objects() {}

  static Ready_queue_fp &rq() { return Sched_context::rq.cpu(0); }

  // From now on t runs, on its own time slice.
  static void as(Thread *t)
  {
    Context_fake::run_as(t);
    Sched_context::rq.cpu(t->home_cpu()).set_current_sched(t->sched());
  }

  std::map<Context *, std::function<void()>> acts;
  std::vector<Thread_object *> threads;
};
