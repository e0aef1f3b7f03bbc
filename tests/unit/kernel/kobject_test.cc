/*
 * Tests kernel objects from type records and checked casts through the registry and deletion to
 * the invoke convention, using small classes derived from Kobject. Test_obj writes each destroy,
 * put and free step to the shared vector events, so a test compares one ordered list that also
 * holds the interrupt state. In the deletion tests, give() maps an object into a task's space,
 * unmap() takes the capability away and queues the object on reap, and reap.process() then runs
 * the recorded steps. Each test starts with a fresh registry, an empty event list and interrupts
 * off; the expected ids and irqs_on values depend on that.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "cap_map.h"
#include "kernel_stubs.h"
#include "kmem_pool.h"
#include "kmem_slab.h"
#include "kobject.h"
#include "kobject_helper.h"
#include "kobject_hooks_fake.h"
#include "obj_space_fakes.h"
#include "proc.h"

namespace {

// What happened to the test objects, in order.
struct Event
{
  enum Kind { Destroy, Put, Free } kind;
  // Compared by address only and never followed, so an event may outlive its object.
  Kobject const *obj;
  // Sampled when the step runs: the deletion tests expect true for Destroy and false for Put and
  // Free.
  bool irqs_on;
  bool operator==(Event const &) const = default;
};

// Shared by all test objects; SetUp() clears it, or events of an earlier test would show up in the
// comparisons.
std::vector<Event> events;

void note(Event::Kind k, Kobject const *o) { events.push_back({k, o, Proc::interrupts()}); }

// Objects live in caller-provided storage; their deleting destructor only
// records the free, as a slab cache would take the memory back.
class Test_obj : public Kobject
{
public:
  static Kobject_typeinfo const typeinfo;

  // The record and the pointer belong together: this has the type that the record describes. A
  // subclass therefore overrides the method again even though the text of the body stays the same.
  Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword, Mword, Trap_state *, Qk::Utcb *) override {}
  // The result decides whether the object is freed: true lets a Free event follow, false, with
  // extra_ref set, leaves the object alive after its Destroy and Put.
  bool put() override
  {
    note(Event::Put, this);
    return !extra_ref;
  }
  // Notes the event before anything else, so the owner's Destroy precedes that of the object it
  // takes along. That object goes onto the same reap list that is being processed.
  void destroy(Reap_list &reap) override
  {
    note(Event::Destroy, this);
    Kobject::destroy(reap);
    // As a task that holds the last capability of another object.
    if (takes_along)
      takes_along->initiate_deletion(reap);
  }

  // The pointer handed in is the start of the complete object, so the recorded address matches the
  // Test_obj only where that part lies at offset 0, as in a plain Test_obj.
  static void operator delete(void *p)
  { note(Event::Free, static_cast<Test_obj *>(p)); }

  bool extra_ref = false;
  // Not owned; null means that destroy() queues nothing more.
  Test_obj *takes_along = nullptr;
};
Kobject_typeinfo const Test_obj::typeinfo = Kobject_typeinfo::of<Test_obj, Kobject>();

// A class whose Kobject part does not lie at offset 0.
struct Exec_context
{
  virtual ~Exec_context() = default;
  // Together with the virtual destructor's table pointer, these words take up the space in front
  // of the Test_obj part of a Test_thread.
  Mword regs[8] = {};
};

// Exec_context comes first in the base list to push the Test_obj part away from the start of the
// object. With the bases swapped, the cast and address tests would no longer exercise an offset.
class Test_thread : public Exec_context, public Test_obj
{
public:
  static Kobject_typeinfo const typeinfo;
  Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
};
// Names only Test_obj as a base, since Exec_context has no type record; the offset of Test_obj is
// kept in the record.
Kobject_typeinfo const Test_thread::typeinfo
  = Kobject_typeinfo::of<Test_thread, Test_obj>();

// A sibling of Test_thread: casts between the two must fail although both are Test_obj.
class Test_gate : public Test_obj
{
public:
  static Kobject_typeinfo const typeinfo;
  Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  Mword label = 0;
};
Kobject_typeinfo const Test_gate::typeinfo = Kobject_typeinfo::of<Test_gate, Test_obj>();

// A second interface of an object, as a gate's control part.
class Test_ctl_iface : public Kobject_interface
{
public:
  static Kobject_typeinfo const typeinfo;
};
Kobject_typeinfo const Test_ctl_iface::typeinfo
  = Kobject_typeinfo::of<Test_ctl_iface, Kobject_interface>();

// Can be reached through two interface parts at different places, the gate's Kobject and the
// control interface. The overrides lead calls from either part to the same gate object.
class Test_gate_ctl : public Test_gate, public Test_ctl_iface
{
public:
  static Kobject_typeinfo const typeinfo;
  Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  // The qualified name calls the gate's version directly; an unqualified call would dispatch back
  // to this override and never end.
  void initiate_deletion(Reap_list &reap) override { Test_gate::initiate_deletion(reap); }
  Kobject_mappable *mapping_root() override { return Test_gate::mapping_root(); }
  // The conversion to Kobject_registry goes through the Kobject part, so both interface parts
  // yield the one registry entry of the object.
  Kobject_registry *registry_entry() override { return this; }
  void invoke(Mword, Mword, Trap_state *, Qk::Utcb *) override {}
};
// The order of the arguments is the order in the record: index 0 is the gate, index 1 the control
// interface.
Kobject_typeinfo const Test_gate_ctl::typeinfo
  = Kobject_typeinfo::of<Test_gate_ctl, Test_gate, Test_ctl_iface>();

// Room for a few objects, with gaps between them.
template<typename T, unsigned N>
struct Arena
{
  // Rounds up to a multiple of 16 and leaves at least 64 bytes behind each object. For a size of
  // 200: 200 + 64 + 15 = 279, rounded down to 272, which is a gap of 72 bytes.
  static constexpr unsigned Stride = (sizeof(T) + 64 + 15) & ~15u;

  // Constructs in place without checking i, which must be below N. The arena runs no destructors:
  // the test does it, or the deletion under test. A slot can be used again once its object is
  // destroyed.
  template<typename... A>
  T *make(unsigned i, A &&...a)
  { return new (mem + i * Stride) T(static_cast<A &&>(a)...); }

  // Lies 8 bytes past the end of object i and so within the gap of at least 64 bytes, where no
  // object of the arena can be.
  [[nodiscard]] Address gap_after(unsigned i) const
  { return reinterpret_cast<Address>(mem + i * Stride) + sizeof(T) + 8; }

  // The alignment holds for every slot because Stride is a multiple of 16.
  alignas(16) unsigned char mem[N * Stride];
};

class Kobject_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Restarts the numbering as well, so that the first object of a test gets id 0.
    Kobject_registry::init();
    Kobject_hooks_fake::reset();
    events.clear();
    // With interrupts off at the start, an event with irqs_on set proves that process() turned
    // them on itself.
    Proc::cli();
  }

  void TearDown() override
  {
    Proc::sti();
    // Put back so that no test hands a changed value to the next one.
    kernel_threads_running = false;
  }
};

TEST_F(Kobject_test, TypeRecordsDescribeTheHierarchy)
{
  EXPECT_EQ(Kobject::typeinfo.num_bases, 1u);
  EXPECT_EQ(Kobject::typeinfo.bases[0].type, &Kobject_interface::typeinfo);
  EXPECT_EQ(Kobject::typeinfo.bases[0].offset, 0u);
  EXPECT_EQ(Kobject_interface::typeinfo.bases[0].type, &Kobject_interface::bare_typeinfo);
  // The bare record ends the chain of bases: Kobject, Kobject_interface, bare record.
  EXPECT_EQ(Kobject_interface::bare_typeinfo.num_bases, 0u);

  EXPECT_EQ(Test_thread::typeinfo.size, sizeof(Test_thread));
  // A nonzero offset is the premise of the thread cases in the cast and address tests.
  EXPECT_NE(Test_thread::typeinfo.bases[0].offset, 0u);
  EXPECT_EQ(Test_gate_ctl::typeinfo.num_bases, 2u);
  EXPECT_EQ(Test_gate_ctl::typeinfo.bases[1].type, &Test_ctl_iface::typeinfo);
}

// Each cast starts from the part a capability would point at and must yield the address of the
// requested type's part, or null if the object is not of that type. The inner static_cast selects
// the part.
TEST_F(Kobject_test, SafeDownCasts)
{
  Test_thread t;
  Test_gate g;
  Test_gate_ctl c;
  // What capabilities point at: the Kobject part, or the control part.
  Kobject_interface *tcap = static_cast<Kobject *>(&t);
  Kobject_interface *gcap = static_cast<Kobject *>(&g);
  Kobject_interface *ccap = static_cast<Kobject *>(&c);
  Kobject_interface *ctlcap = static_cast<Test_ctl_iface *>(&c);
  // Makes sure the pointers differ; otherwise the thread casts would pass even without any offset
  // being applied.
  ASSERT_NE(reinterpret_cast<void *>(tcap), reinterpret_cast<void *>(&t));

  EXPECT_EQ(kobject_cast<Test_thread>(tcap), &t);
  EXPECT_EQ(kobject_cast<Test_obj>(tcap), static_cast<Test_obj *>(&t));
  EXPECT_EQ(kobject_cast<Kobject>(tcap), static_cast<Kobject *>(&t));
  EXPECT_EQ(kobject_cast<Test_gate>(tcap), nullptr);

  EXPECT_EQ(kobject_cast<Test_thread>(gcap), nullptr);
  EXPECT_EQ(kobject_cast<Test_gate>(gcap), &g);
  // The object is a plain gate, so asking for a more derived type gives null and not a wrongly
  // typed pointer.
  EXPECT_EQ(kobject_cast<Test_gate_ctl>(gcap), nullptr);

  EXPECT_EQ(kobject_cast<Test_gate_ctl>(ccap), &c);
  EXPECT_EQ(kobject_cast<Test_gate>(ccap), static_cast<Test_gate *>(&c));
  EXPECT_EQ(kobject_cast<Test_thread>(ccap), nullptr);
  // Leads from the second base back to the start of the complete object.
  EXPECT_EQ(kobject_cast<Test_gate_ctl>(ctlcap), &c);
  EXPECT_EQ(kobject_cast<Test_ctl_iface>(ctlcap), static_cast<Test_ctl_iface *>(&c));
  // Only the bases that contain the capability's part are searched.
  EXPECT_EQ(kobject_cast<Test_gate>(ctlcap), nullptr);
  EXPECT_EQ(kobject_cast<Test_ctl_iface>(ccap), nullptr);

  EXPECT_EQ(kobject_cast<Test_thread>(nullptr), nullptr);
}

TEST_F(Kobject_test, RegistryGivesIdsInOrderAndNeverReusesThem)
{
  Arena<Test_obj, 4> a;
  Test_obj *o0 = a.make(0);
  Test_obj *o1 = a.make(1);
  Test_obj *o2 = a.make(2);
  EXPECT_EQ(o0->dbg_id(), 0u);
  EXPECT_EQ(o1->dbg_id(), 1u);
  EXPECT_EQ(o2->dbg_id(), 2u);

  // Takes id 1 out of the registry. The next object uses the very same storage but gets id 3, so
  // an id cannot come to mean a different object.
  o1->~Test_obj();
  Test_obj *o3 = a.make(1);
  EXPECT_EQ(o3->dbg_id(), 3u);

  std::vector<Kobject *> walk;
  for (Kobject_registry *e = Kobject_registry::first(); e; e = e->next_entry())
    walk.push_back(Kobject::from_registry(e));
  // The walk runs in ascending id order and skips the hole at 1.
  EXPECT_EQ(walk, (std::vector<Kobject *>{o0, o2, o3}));

  EXPECT_EQ(Kobject_registry::find_by_id(2), o2->registry_entry());
  EXPECT_EQ(Kobject_registry::find_by_id(1), nullptr);
  EXPECT_EQ(Kobject_registry::find_by_id(3), o3->registry_entry());

  o0->~Test_obj();
  o2->~Test_obj();
  o3->~Test_obj();
  // The destructors alone unregister the objects; no other call is needed.
  EXPECT_EQ(Kobject_registry::first(), nullptr);
}

TEST_F(Kobject_test, RegistryFindsObjectsByAnyAddressInside)
{
  Arena<Test_thread, 2> a;
  Test_thread *t0 = a.make(0);
  Test_thread *t1 = a.make(1);
  // The start of the complete object, which lies before its Kobject part; the registry must cover
  // the whole Test_thread.
  Address const start = reinterpret_cast<Address>(t1);

  struct Case
  {
    Address addr;
    Kobject *found;
  };
  // An object covers the half-open range from its start to start + sizeof: the last byte is found,
  // the byte after it is not.
  Case const cases[] = {
    {start, t1},
    {start + 4, t1},  // inside, before the Kobject part
    {start + sizeof(Test_thread) - 1, t1},
    {start + sizeof(Test_thread), nullptr},
    {a.gap_after(0), nullptr},
    {reinterpret_cast<Address>(t0) + 12, t0},
  };
  for (Case const &c : cases)
    {
      // Unsigned, so the addresses below t1 show up as large wrapped values in the trace.
      SCOPED_TRACE(c.addr - start);
      Kobject_registry *e = Kobject_registry::find_by_address(c.addr);
      EXPECT_EQ(e ? Kobject::from_registry(e) : nullptr, c.found);
      EXPECT_EQ(Kobject_registry::is_object(c.addr), c.found != nullptr);
      // All bits set stands for "no object", because 0 is a valid id.
      EXPECT_EQ(Kobject_registry::address_to_id(c.addr),
                c.found ? Mword(c.found->dbg_id()) : ~Mword(0));
    }

  t0->~Test_thread();
  t1->~Test_thread();
}

struct Test_name : Kobject_registry::Extension
{
  explicit Test_name(std::vector<Test_name *> *freed) : freed(freed) {}
  static void operator delete(void *p)
  {
    auto *n = static_cast<Test_name *>(p);
    n->freed->push_back(n);
  }
  std::vector<Test_name *> *freed;
};

TEST_F(Kobject_test, ExtensionsGoWithTheirObject)
{
  std::vector<Test_name *> freed;
  alignas(Test_name) unsigned char mem[3][sizeof(Test_name)];
  auto *a = new (mem[0]) Test_name(&freed);
  auto *b = new (mem[1]) Test_name(&freed);
  auto *c = new (mem[2]) Test_name(&freed);
  {
    Test_obj o;
    // New extensions go to the front: after all three calls the list is c, b, a, and deleting b
    // leaves c, a.
    o.add_extension(a);
    o.add_extension(b);
    o.add_extension(c);
    delete b;  // unlinks itself
    EXPECT_EQ(o.extensions(), c);
    EXPECT_EQ(o.extensions()->next(), a);
    EXPECT_EQ(o.extensions()->next()->next(), nullptr);
  }
  // b was deleted by hand; the end of the block then destroyed o, which deleted the rest from the
  // front, c before a.
  EXPECT_EQ(freed, (std::vector<Test_name *>{b, c, a}));
}

// Deletion with a real capability space: the last capability goes.
class Kobject_deletion : public Kobject_test
{
protected:
  void SetUp() override
  {
    Kobject_test::SetUp();
    Kmem_pool::setup_default();
  }

  void TearDown() override
  {
    // The capability pages go back first, then the slabs are reaped, and the base fixture comes
    // last, in reverse of the setup.
    task.space.free_cap_pages();
    Kmem_slab::reap_all(true);
    Kobject_test::TearDown();
  }

  // A failed ASSERT_TRUE only leaves this helper; the calling test goes on, marked as failed.
  void give(Kobject *o, Mword slot)
  { ASSERT_TRUE(map_obj_initially(o, &task.space, slot, reap)); }

  // Removes the capability in this one slot; a copy in another slot of the same space stays.
  void unmap(Mword slot)
  {
    obj_fpage_unmap(&task.space, Qk_fpage::obj(slot, 0, 0xf), Obj_space::Unmap_own, reap);
  }

  Fake_task task;
  // Takes the objects that give() or unmap() queue; nothing happens to them until a test calls
  // process().
  Reap_list reap;
};

TEST_F(Kobject_deletion, LastCapabilityQueuesDestroysWaitsThenFrees)
{
  Arena<Test_obj, 1> a;
  Test_obj &o = *a.make(0);
  give(&o, 5);
  ASSERT_TRUE(reap.empty());
  ASSERT_TRUE(o.existence_lock.valid());

  // Losing the last capability only queues the object and invalidates its existence lock;
  // destroy() has not run yet.
  unmap(5);
  EXPECT_EQ(reap.front(), &o);
  EXPECT_FALSE(o.existence_lock.valid());
  EXPECT_TRUE(events.empty());

  // A copy taken inside the grace period, which separates the steps before it from those after it.
  std::vector<Event> seen_in_grace;
  Kobject_hooks_fake::state.during_grace_period = [&] { seen_in_grace = events; };
  reap.process();

  EXPECT_EQ(Kobject_hooks_fake::state.grace_periods, 1u);
  // Destroyed with interrupts on before the grace period, freed after it
  // with interrupts off.
  EXPECT_EQ(seen_in_grace, (std::vector<Event>{{Event::Destroy, &o, true}}));
  EXPECT_EQ(events, (std::vector<Event>{{Event::Destroy, &o, true},
                                        {Event::Put, &o, false},
                                        {Event::Free, &o, false}}));
  EXPECT_TRUE(reap.empty());
  // process() turned interrupts on for destroy() and must return with them off, as it was called.
  EXPECT_FALSE(Proc::interrupts());
  EXPECT_EQ(Kobject_registry::first(), nullptr);
}

TEST_F(Kobject_deletion, ReferencedObjectSurvivesAndOtherCapabilityKeepsIt)
{
  // These live on the stack, so process() must not delete held: its destructor would run again at
  // the end of the test.
  Test_obj held, shared;
  held.extra_ref = true;
  give(&held, 1);
  give(&shared, 2);
  // Gives shared a second capability, in slot 3 of the same space.
  ASSERT_EQ(obj_map(&task.space, 2, 1, &task.space, 3, reap).raw(), 0u);

  unmap(1);
  unmap(2);  // slot 3 still names it
  ASSERT_EQ(reap.front(), &held);
  EXPECT_EQ(held.reap_next(), nullptr);
  EXPECT_TRUE(shared.existence_lock.valid());

  reap.process();
  // put() returned false, so no Free follows, yet the object has left the reap list.
  EXPECT_EQ(events, (std::vector<Event>{{Event::Destroy, &held, true},
                                        {Event::Put, &held, false}}));
  EXPECT_TRUE(reap.empty());
  unmap(3);
}

TEST_F(Kobject_deletion, DestroyMayQueueFurtherObjects)
{
  Arena<Test_obj, 3> a;
  Test_obj &owner = *a.make(0), &owned = *a.make(1), &other = *a.make(2);
  // owned gets no capability of its own; only the destroy() of owner starts its deletion.
  owner.takes_along = &owned;
  give(&owner, 1);
  give(&other, 2);

  unmap(1);
  unmap(2);
  reap.process();

  // owned was appended behind other while the list was walked.
  EXPECT_EQ(events, (std::vector<Event>{{Event::Destroy, &owner, true},
                                        {Event::Destroy, &other, true},
                                        {Event::Destroy, &owned, true},
                                        {Event::Put, &owner, false},
                                        {Event::Free, &owner, false},
                                        {Event::Put, &other, false},
                                        {Event::Free, &other, false},
                                        {Event::Put, &owned, false},
                                        {Event::Free, &owned, false}}));
  // One grace period serves all three objects, since owned was queued before the destroy pass
  // ended.
  EXPECT_EQ(Kobject_hooks_fake::state.grace_periods, 1u);
}

TEST_F(Kobject_deletion, EmptyListNeedsNoGracePeriod)
{
  reap.process();
  EXPECT_EQ(Kobject_hooks_fake::state.grace_periods, 0u);
  EXPECT_FALSE(Proc::interrupts());
}

// A handler object: answers the configured tag and writes one word.
class Test_handler : public Kobject
{
public:
  static Kobject_typeinfo const typeinfo;
  Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }

  // The helper passes no rights to its callback, so the lambda captures them from here.
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override
  {
    Kobject_helper_base::invoke_handler(dst, f, utcb,
                                        [&](qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out) {
                                          return handle_op(rights, tag, in, out);
                                        });
  }

  qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out)
  {
    ++calls;
    seen_rights = rights;
    seen_tag = tag;
    seen_in = in;
    seen_out = out;
    // The marker shows where out points: it turns up in the caller's UTCB for a call, but not for
    // a plain send.
    out->mr[0] = 0xabcd;
    return answer;
  }

  qk_msgtag_t answer;
  unsigned calls = 0;
  Mword seen_rights = 0;
  qk_msgtag_t seen_tag;
  Qk::Utcb const *seen_in = nullptr;
  Qk::Utcb *seen_out = nullptr;
};
Kobject_typeinfo const Test_handler::typeinfo = Kobject_typeinfo::of<Test_handler, Kobject>();

TEST_F(Kobject_test, HandlerInvokeConvention)
{
  using H = Kobject_helper_base;
  constexpr Mword Caller_tag = 0xfff10002;  // label -15, two words
  // The tags tell two kinds of error apart, a negative label and the error flag, because a plain
  // send treats them differently.
  qk_msgtag_t const ok(0, 1, 0, 0);
  qk_msgtag_t const err_label(-22, 0, 0, 0);
  qk_msgtag_t const err_flag(0, 0, 0, qk_msgtag_t::QK_TAG_ERROR);
  qk_msgtag_t const sched(0, 0, 0, qk_msgtag_t::QK_TAG_SCHEDULE);

  struct Case
  {
    char const *what;
    Mword dst;
    qk_msgtag_t answer;
    bool handled;
    bool reply_to_caller;  // the handler wrote into the caller's UTCB
    // Caller_tag here means that the register was left alone.
    Mword r0;
    int receive;           // -1 none, 0 closed, 1 open
  };
  // The handler runs only with Op_send. A plain send drops the answer unless it carries the error
  // flag; a call returns the tag in r0, except that a schedule answer starts a receive instead.
  // Op_open_wait only changes the kind of receive and does nothing without Op_recv.
  Case const cases[] = {
    {"send ok", H::Op_send, ok, true, false, Caller_tag, -1},
    {"send error label", H::Op_send, err_label, true, false, Caller_tag, -1},
    {"send error flag", H::Op_send, err_flag, true, false, err_flag.raw, -1},
    {"call ok", H::Op_send | H::Op_recv, ok, true, true, ok.raw, -1},
    {"call error", H::Op_send | H::Op_recv, err_label, true, true, err_label.raw, -1},
    {"call schedule", H::Op_send | H::Op_recv, sched, true, true, Caller_tag, 0},
    {"call open schedule", H::Op_send | H::Op_recv | H::Op_open_wait, sched, true, true,
     Caller_tag, 1},
    {"receive", H::Op_recv, ok, false, false, Caller_tag, 0},
    {"open receive", H::Op_recv | H::Op_open_wait, ok, false, false, Caller_tag, 1},
    {"no flags", 0, ok, false, false, Caller_tag, -1},
    {"open wait alone", H::Op_open_wait, ok, false, false, Caller_tag, -1},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Sets the receive count back to 0 for each case, as the checks below expect exactly 0 or 1.
      Kobject_hooks_fake::reset();
      Test_handler h;
      h.answer = c.answer;
      Trap_state f{};
      f.r[0] = Caller_tag;
      // Zeroed, so a 0 left in mr[0] proves that the handler wrote elsewhere.
      Qk::Utcb u{};
      Kobject_interface *cap = &h;

      cap->invoke(c.dst, 2, &f, &u);

      EXPECT_EQ(h.calls, c.handled ? 1u : 0u);
      if (c.handled)
        {
          EXPECT_EQ(h.seen_rights, 2u);
          EXPECT_EQ(h.seen_tag.raw, Caller_tag);
          EXPECT_EQ(h.seen_in, &u);
          EXPECT_EQ(h.seen_out == &u, c.reply_to_caller);
        }
      EXPECT_EQ(u.mr[0], c.reply_to_caller ? 0xabcdu : 0u);
      EXPECT_EQ(f.r[0], c.r0);
      EXPECT_EQ(Kobject_hooks_fake::state.receives, c.receive < 0 ? 0u : 1u);
      if (c.receive >= 0)
        {
          EXPECT_EQ(Kobject_hooks_fake::state.last_receive.frame, &f);
          EXPECT_EQ(Kobject_hooks_fake::state.last_receive.utcb, &u);
          EXPECT_EQ(Kobject_hooks_fake::state.last_receive.open_wait, c.receive == 1);
        }
    }
}

}
