#pragma once
// Read-copy-update: objects unlinked now are released only once every
// active CPU has passed a quiescent state (a timer tick or a cross-CPU
// request interrupt taken with IRQs masked in the kernel). Each CPU keeps
// its queued items in lists that move on batch by batch; a callback runs
// on the CPU that queued it.

#include "per_cpu_data.h"
#include "spin_lock.h"
#include "timeout.h"
#include "types.h"

class Rcu;

// Embedded in the object whose release must wait for a grace period.
class Rcu_item
{
  friend class Rcu;
  friend class Rcu_data;
  friend class Rcu_list;

public:
  // True asks for a reschedule.
  using Callback = bool (*)(Rcu_item *);

  [[nodiscard]] Rcu_item *next() const { return _next; }

private:
  Rcu_item *_next = nullptr;
  Callback _call = nullptr;
};

// Singly linked through the items' first word; the tail is the address of
// the last link word, the head field itself while empty.
class Rcu_list
{
public:
  Rcu_list() = default;
  Rcu_list(Rcu_list const &) = delete;
  Rcu_list &operator=(Rcu_list const &) = delete;

  [[nodiscard]] bool empty() const { return !_head; }
  [[nodiscard]] Rcu_item *head() const { return _head; }

  void enqueue(Rcu_item *i)
  {
    i->_next = nullptr;
    *_tail = i;
    _tail = &i->_next;
  }

  // Moves all of o to the end of this list.
  void append(Rcu_list &o)
  {
    if (o.empty())
      return;
    *_tail = o._head;
    _tail = o._tail;
    o.clear();
  }

  void clear()
  {
    _head = nullptr;
    _tail = &_head;
  }

private:
  Rcu_item *_head = nullptr;
  Rcu_item **_tail = &_head;
};

// The batch counters and CPU masks shared by all CPUs.
class Rcu_state
{
  friend class Rcu;

public:
  static constexpr Signed32 First_batch = -300;

  [[nodiscard]] Signed32 current() const { return __atomic_load_n(&_current, __ATOMIC_ACQUIRE); }
  [[nodiscard]] Signed32 completed() const { return __atomic_load_n(&_completed, __ATOMIC_ACQUIRE); }
  [[nodiscard]] bool next_pending() const { return __atomic_load_n(&_next_pending, __ATOMIC_ACQUIRE); }
  // CPUs that still have to pass a quiescent state for the current batch.
  [[nodiscard]] Mword cpus() const { return _cpus; }
  [[nodiscard]] Mword active_cpus() const { return _active_cpus; }
  [[nodiscard]] bool batch_running() const { return current() != completed(); }

private:
  // With the lock held: begins the wanted batch if none is running.
  void start_batch();
  // With the lock held: cpu passed its quiescent state for the batch.
  void cpu_quiet(unsigned cpu);

  Signed32 _current = First_batch;
  Signed32 _completed = First_batch;
  Unsigned8 _next_pending = 0;
  Spin_lock<Unsigned8> _lock;
  Mword _cpus = 0;
  Mword _active_cpus = 0;
};

// One CPU's share.
class Rcu_data
{
  friend class Rcu;

public:
  explicit Rcu_data(unsigned cpu) : _cpu(cpu) {}
  Rcu_data(Rcu_data const &) = delete;
  Rcu_data &operator=(Rcu_data const &) = delete;
  // For a CPU that leaves, run by another CPU: its items go over to the
  // calling CPU.
  ~Rcu_data();

  [[nodiscard]] Signed32 quiescent_batch() const { return _q_batch; }
  [[nodiscard]] bool passed() const { return _q_passed; }
  [[nodiscard]] bool pending() const { return _pending; }
  [[nodiscard]] bool idle() const { return _idle; }
  [[nodiscard]] Signed32 batch() const { return _batch; }
  [[nodiscard]] Rcu_list const &next_list() const { return _n; }
  [[nodiscard]] Rcu_list const &current_list() const { return _c; }
  [[nodiscard]] Rcu_list const &done_list() const { return _d; }
  [[nodiscard]] Mword length() const { return _len; }
  [[nodiscard]] unsigned cpu() const { return _cpu; }

private:
  // Runs the done list's callbacks; the OR of their results.
  [[nodiscard]] bool do_batch();

  // The batch this CPU last noticed.
  Signed32 _q_batch = 0;
  // A quiescent state was seen since then.
  bool _q_passed = false;
  // The noticed batch still waits for this CPU's report.
  bool _pending = false;
  // Until the CPU comes online.
  bool _idle = true;
  // The current list may run once this batch completed.
  Signed32 _batch = 0;
  Rcu_list _n;
  Mword _len = 0;
  Rcu_list _c;
  Rcu_list _d;
  unsigned _cpu;
};

// Runs RCU work for the CPU of the queue it is set on.
class Rcu_timeout final : public Timeout
{
public:
  bool expired() override;
};

class Rcu
{
  friend class Rcu_data;

public:
  static Per_cpu<Rcu_data> rcu_data;
  static Per_cpu<Rcu_timeout> rcu_timeout;

  // Builds the global state: no batch, no active CPU.
  static void init();
  [[nodiscard]] static Rcu_state &state();

  // Queues item on the calling CPU; callback runs there after a grace period.
  static void call(Rcu_item *item, Rcu_item::Callback callback);

  // cpu's kernel thread started: it takes part from the current batch on.
  static void cpu_online(unsigned cpu);

  // Whether cpu has RCU work for its tick or request interrupt.
  [[nodiscard]] static bool pending(unsigned cpu);

  // The quiescent state of a tick or request interrupt on cpu, with IRQs
  // masked: when there is work, the CPU counts as passed and its callbacks
  // are processed. True asks for a reschedule.
  [[nodiscard]] static bool do_pending_work(unsigned cpu);

  [[nodiscard]] static bool process_callbacks(Rcu_data *d, Rcu_state *rcu);
  static void check_quiescent_state(Rcu_data *d, Rcu_state *rcu);

  // Batch a is earlier than batch b; the counters may wrap.
  [[nodiscard]] static constexpr bool batch_before(Signed32 a, Signed32 b)
  { return Signed32(Mword(a) - Mword(b)) < 0; }

private:
  // d's CPU leaves; its items go to to_cpu's next list.
  static void remove_cpu(Rcu_data *d, unsigned to_cpu);
};
