#pragma once
// A thread put into vCPU mode as vCPU control leaves it, with its state
// area at a user address of its task's kernel-user memory.

#include <gtest/gtest.h>

#include "task.h"
#include "thread.h"

inline Qk::Vcpu_state *enter_vcpu_mode(Thread *t, Address u)
{
  Ku_mem const *const m = t->task()->find_ku_mem(u, sizeof(Qk::Vcpu_state));
  EXPECT_TRUE(m);
  if (!m)
    return nullptr;
  Address const k = reinterpret_cast<Address>(m->k_addr) + (u - m->u_addr);
  t->set_vcpu_state(u, k);
  t->state_add(Thread_vcpu_enabled);
  return reinterpret_cast<Qk::Vcpu_state *>(k);
}
