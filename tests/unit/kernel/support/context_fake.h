#pragma once
// Host stand-ins for the board half of the context switch: the switch is
// recorded, runs the target's part of a scenario as a callback on the
// caller's stack, and returns as if the caller had been switched back in.

#include <functional>
#include <new>
#include <vector>

#include "context.h"
#include "stack_pointer.h"

namespace Context_fake {

struct Switch
{
  Context *from;
  Context *to;
  bool operator==(Switch const &) const = default;
};

inline std::vector<Switch> switches;
// Runs as the target, after its space was switched in.
inline std::function<void(Context *from, Context *to)> on_switch;
// An interrupt taken in an interrupt window.
inline std::function<void()> on_window;
inline unsigned windows = 0;

inline void reset()
{
  switches.clear();
  on_switch = nullptr;
  on_window = nullptr;
  windows = 0;
}

// From now on the calling code runs on c's kernel stack.
inline void run_as(Context *c) { Fake_stack::sp = reinterpret_cast<Address>(c) + Context::Size / 2; }

// A context for tests: counts its finished and started migrations.
struct Test_context : Context
{
  void finish_migration() override { ++migrations; }
  bool initiate_migration() override
  {
    ++initiated;
    return false;
  }
  unsigned migrations = 0;
  unsigned initiated = 0;
};

// Thread blocks for test contexts.
template<unsigned N>
struct Blocks
{
  alignas(Context::Size) unsigned char mem[N][Context::Size];

  // A fresh context in block i, placed on cpu as its home, ready.
  Test_context *make(unsigned i, unsigned cpu = 0, unsigned prio = 1)
  {
    auto *c = new (mem[i]) Test_context();
    c->set_home_cpu(cpu);
    c->set_cpu(cpu);
    c->state_add(Thread_ready);
    Mword const param[4] = { 0, 0, prio, 0 };
    c->sched_context()->set(param);
    return c;
  }
};

}
