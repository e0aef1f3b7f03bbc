/*
 * Flags that share one word, so several conditions can hold at once and one mask tests a group.
 */
#pragma once
// The bits of a context's state word.

#include "types.h"

enum Thread_state : Mword
{
  Thread_ready = 0x1,
  Thread_drq_ready = 0x2,
  Thread_send_wait = 0x4,
  Thread_rcv_wait = 0x8,
  Thread_rcv_in_progress = 0x10,
  Thread_transfer_in_progress = 0x20,
  Thread_transfer_failed = 0x40,
  Thread_cancel = 0x80,
  Thread_timeout = 0x100,
  Thread_dead = 0x200,
  Thread_suspended = 0x400,
  Thread_finish_migration = 0x1000,
  Thread_need_resched = 0x2000,
  Thread_fpu_owner = 0x8000,
  Thread_alien = 0x10000,
  Thread_dealien = 0x20000,
  Thread_in_exception = 0x40000,
  Thread_drq_wait = 0x100000,
  Thread_lock_wait = 0x200000,
  Thread_vcpu_enabled = 0x400000,
  Thread_vcpu_user = 0x800000,
  Thread_vcpu_fpu_disabled = 0x1000000,
  Thread_ext_vcpu_enabled = 0x2000000,

  Thread_ready_mask = 0x3,
  // Send wait, receive wait and receive in progress (0x4 | 0x8 | 0x10); vcpu_event_upcall()
  // returns 0 for a partner with any of them set.
  Thread_ipc_mask = 0x1c,
};
