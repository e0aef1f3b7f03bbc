#pragma once
// The interface that a capability points to, and the capability-mapping
// root that the capability space hangs an object's capabilities on. The
// object base behind them is Kobject (kobject.h).

#include "kobject_typeinfo.h"
#include "panic.h"
#include "types.h"

class Cap_slot;
class Kobject_registry;
class Reap_list;
class Task;
struct Trap_state;
namespace Qk { struct Utcb; }

// Set at the start of the first kernel thread's work; before that only one
// thread runs and existence and mapping locks are skipped.
extern bool kernel_threads_running;

// The capability-mapping root of an object: the slots that name it, how
// many of them are counted references, and the mapping lock that guards
// both. Every interface of one object shares one root.
class Kobject_mappable
{
public:
  // The object's helping lock used as its mapping lock.
  class Lock
  {
  public:
    virtual void lock() = 0;
    virtual void clear() = 0;
    [[nodiscard]] virtual bool test() const = 0;

  protected:
    ~Lock() = default;
  };

  explicit Kobject_mappable(Lock &l) : _lock(l) {}
  Kobject_mappable(Kobject_mappable const &) = delete;
  Kobject_mappable &operator=(Kobject_mappable const &) = delete;

  void lock()
  {
    if (kernel_threads_running)
      _lock.lock();
  }

  void unlock()
  {
    if (kernel_threads_running)
      _lock.clear();
  }

  void assert_locked() const
  {
    if (kernel_threads_running)
      assert(_lock.test());
  }

  [[nodiscard]] Cap_slot *cap_list() const { return _head; }
  [[nodiscard]] Mword cap_count() const { return _cnt; }

  // Takes n counted references off the count without removing a slot, so
  // that a server's own capabilities need not keep its objects alive;
  // later unmaps see the lowered count. The new count.
  [[nodiscard]] Mword sub_cap_count(Mword n)
  {
    lock();
    _cnt -= n;
    Mword const r = _cnt;
    unlock();
    return r;
  }

private:
  friend class Obj_space;

  Lock &_lock;
  Cap_slot *_head = nullptr;
  Mword _cnt = 0;
};

class Kobject_interface
{
public:
  // The root of every chain of type records, and this interface's record.
  static Kobject_typeinfo const bare_typeinfo;
  static Kobject_typeinfo const typeinfo;

  // The most-derived class's record and the start of the object.
  [[nodiscard]] virtual Kobject_dyn_type dyn_type() const = 0;
  // Whether the object is local to space (gates bound into it).
  [[nodiscard]] virtual bool is_local(Task const *space) const { (void)space; return false; }
  // The id a local receiver sees; -1 for none.
  [[nodiscard]] virtual Mword obj_id() const { return ~Mword(0); }
  // Its last capability is gone: mark the object dying and append it to reap.
  virtual void initiate_deletion(Reap_list &reap) = 0;
  // The root that the object's capabilities are listed on.
  [[nodiscard]] virtual Kobject_mappable *mapping_root() = 0;
  // Objects are freed only through their own deleting destructors.
  virtual ~Kobject_interface() = default;
  [[nodiscard]] virtual Kobject_registry *registry_entry() = 0;
  // The system call on a capability naming this interface: destination
  // word, the capability's two rights bits, the caller's entry frame and
  // UTCB. The result goes to the frame and the UTCB.
  virtual void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) = 0;
  // The interface a capability names when the attribute bits removed are
  // taken away by a map; by default the object itself.
  [[nodiscard]] virtual Kobject_interface *downgrade(Mword removed) { (void)removed; return this; }
};

// The capability space's name for the interface.
using Kobject_iface = Kobject_interface;
