#pragma once
// Real tasks and factories over a fresh kernel heap: a kernel space over
// the fake start-up directory, the memory mapping database rooted in a
// root pager's task, and the calling task that invocations come from.

#include <gtest/gtest.h>

#include "factory.h"
#include "pager0_task.h"
#include "qk/utcb.h"
#include "task.h"
#include "trap_state.h"

namespace Task_env {

// What current_task answers.
extern Task *caller;

}

// A quota that the tests read back.
class Test_quota : public Ram_quota
{
public:
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
  ~Test_quota() override = default;
};

class Task_fixture : public ::testing::Test
{
protected:
  // The kernel's own second-level table, entered above user space.
  static constexpr unsigned Kernel_table_entry = 0xfa0;

  void SetUp() override;
  void TearDown() override;

  // A task charged to q; the test deletes it.
  Task *new_task(Ram_quota *q);

  // Send (and receive) an invocation with the given words to o; the
  // result tag.
  qk_msgtag_t call(Kobject_iface *o, Mword rights, qk_msgtag_t tag,
                   std::initializer_list<Mword> words, Mword dst = 3);

  // Give t a capability to o with the rights in slot.
  void give(Task *t, Kobject_iface *o, Mword slot, Unsigned8 rights = 3);

  Factory root{nullptr, 0};
  Pager0_task *pager0 = nullptr;
  Task *caller = nullptr;
  Qk::Utcb utcb{};
  Trap_state frame{};
  Reap_list reap;
  Mword *kernel_table = nullptr;
};
