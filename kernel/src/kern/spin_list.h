#pragma once
// A circular doubly linked list behind one word: the address of the first
// item, with bit 1 of the word as the list's spin lock. It holds the
// cross-CPU request queues, the pending lists and the CPU-call queues, all
// of which other CPUs append to.

#include "panic.h"
#include "proc.h"
#include "types.h"

class Spin_list_head;

// The link of an item: not queued while next is null; a single item
// points to itself both ways.
class Spin_list_item
{
  friend class Spin_list_head;

public:
  [[nodiscard]] bool queued() const { return _next; }
  // The list that holds the item; meaningful only while queued.
  [[nodiscard]] Spin_list_head *queue() const { return _queue; }
  void set_unqueued() { _next = nullptr; }

private:
  Spin_list_item *_next = nullptr;
  Spin_list_item *_prev = nullptr;
  Spin_list_head *_queue = nullptr;
};

class Spin_list_head
{
public:
  static constexpr Mword Lock_bit = 2;

  // Masks interrupts and takes the lock; the result restores the
  // interrupt state on unlock.
  [[nodiscard]] Proc::Status lock()
  {
    Proc::Status const s = Proc::cli_save();
    for (;;)
      {
        Mword w = __atomic_load_n(&_word, __ATOMIC_RELAXED);
        if (w & Lock_bit)
          {
            Proc::wfe();
            continue;
          }
        if (__atomic_compare_exchange_n(&_word, &w, w | Lock_bit, true,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED))
          break;
      }
    Proc::dmb();
    return s;
  }

  void unlock(Proc::Status s)
  {
    Proc::dmb();
    // Nobody else writes the word while the lock bit is set.
    __atomic_store_n(&_word, __atomic_load_n(&_word, __ATOMIC_RELAXED) & ~Lock_bit,
                     __ATOMIC_RELEASE);
    Proc::dsb();
    Proc::sev();
    Proc::sti_restore(s);
  }

  [[nodiscard]] bool is_locked() const
  { return __atomic_load_n(&_word, __ATOMIC_RELAXED) & Lock_bit; }

  // A look without the lock: the answer may be stale at once.
  [[nodiscard]] bool empty() const { return !first(); }
  [[nodiscard]] Spin_list_item *first() const
  { return reinterpret_cast<Spin_list_item *>(__atomic_load_n(&_word, __ATOMIC_ACQUIRE) & ~Lock_bit); }

  // The operations below need the lock.

  // At the tail; true when the list was empty before.
  bool enqueue(Spin_list_item *i)
  {
    assert(is_locked());
    assert(i && !i->queued());
    i->_queue = this;
    Spin_list_item *const f = first();
    if (!f)
      {
        i->_next = i->_prev = i;
        set_first(i);
        return true;
      }
    i->_next = f;
    i->_prev = f->_prev;
    f->_prev->_next = i;
    f->_prev = i;
    return false;
  }

  // False when i is not on this list.
  [[nodiscard]] bool dequeue(Spin_list_item *i)
  {
    assert(is_locked());
    if (!i->queued() || i->_queue != this)
      return false;
    if (i->_next == i)
      set_first(nullptr);
    else
      {
        i->_prev->_next = i->_next;
        i->_next->_prev = i->_prev;
        if (first() == i)
          set_first(i->_next);
      }
    i->_next = i->_prev = nullptr;
    return true;
  }

  // The head, taken off; null when empty.
  [[nodiscard]] Spin_list_item *dequeue_first()
  {
    Spin_list_item *const f = first();
    if (f)
      {
        bool const ok = dequeue(f);
        assert(ok);
      }
    return f;
  }

  // Takes the items off one at a time and runs each with the lock
  // released, until the list is empty; the OR of run's answers.
  template<typename RUN>
  [[nodiscard]] bool drain(RUN &&run)
  {
    bool res = false;
    for (;;)
      {
        // An item queued after this look brings a wake-up of its own.
        if (empty())
          return res;
        Proc::Status const s = lock();
        Spin_list_item *const i = dequeue_first();
        unlock(s);
        if (!i)
          return res;
        res |= run(i);
      }
  }

private:
  void set_first(Spin_list_item *i)
  { __atomic_store_n(&_word, reinterpret_cast<Mword>(i) | Lock_bit, __ATOMIC_RELEASE); }

  Mword _word = 0;
};
