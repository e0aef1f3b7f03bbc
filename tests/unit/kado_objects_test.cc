// The root task's served-object skeleton over recorded kernel calls: the
// meta protocol and message checks, gates from the object pool, weak
// references and the deletion of objects whose gate is gone.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>

#include "cap_alloc.h"
#include "exceptions.h"
#include "fatal.h"
#include "kado_fake_kcall.h"
#include "object_pool.h"
#include "qk/err.h"

namespace {

// An object of the region-map interface (0x4005, with the pager's -2 and
// the I/O pager's -8 below it); its own operations answer 100 + op.
class Probe : public Kado::Server_object
{
public:
  explicit Probe(int *deleted = nullptr) : _deleted(deleted) {}
  ~Probe() override
  {
    if (_deleted)
      ++*_deleted;
  }

  Qk::Type_info const &interface() const override { return Vexa::rm_type; }

protected:
  long op_dispatch(Kado::Request &r) override { return 100 + long(r.word()); }

private:
  int *_deleted;
};

class Objects : public testing::Test
{
protected:
  void SetUp() override { Kado_fake::kernel = {}; }

  // The reply tag of a message of `words` words (MR0.. from `mr`) and
  // `items` items under `proto`.
  qk_msgtag_t send(Kado::Server_object &o, long proto, std::initializer_list<uint32_t> mr,
                   unsigned items = 0, unsigned long rights = 3)
  {
    unsigned n = 0;
    for (uint32_t w : mr)
      u.mr[n++] = w;
    try
      {
        return o.dispatch(qk_msgtag_t(proto, n, items, 0), reinterpret_cast<uintptr_t>(&o) | rights, &u);
      }
    catch (Qk::Runtime_error const &e)
      {
        return qk_msgtag_t(e.err_no(), 0, 0, 0);
      }
  }

  Qk::Utcb u{};
};

}

TEST_F(Objects, MetaProtocol)
{
  Probe p;
  struct Case { std::initializer_list<uint32_t> mr; int label; };
  Case const cases[] = {
    { { 0 }, 1 },
    { { 1, 1 }, -34 },
    { { 1 }, -1001 },
    { { 2, uint32_t(0x4005) }, 1 },
    { { 2, uint32_t(-2) }, 1 },
    { { 2, uint32_t(-8) }, 1 },
    { { 2, 0 }, 0 },
    { { 2, uint32_t(-15) }, 0 },
    { { 3 }, -38 },
    { {}, -1001 },
  };
  for (Case const &c : cases)
    EXPECT_EQ(send(p, -21, c.mr).label(), c.label) << (c.mr.size() ? *c.mr.begin() : 99);

  qk_msgtag_t t = send(p, -21, { 1, 0 });
  ASSERT_EQ(t.label(), 0);
  EXPECT_EQ(u.mr[0], 0x4005u);
  char const *name = reinterpret_cast<char const *>(&u.mr[2]);
  EXPECT_EQ(std::string(name), typeid(Vexa::Rm).name());
  EXPECT_EQ(u.mr[1], strlen(name) + 1);
  EXPECT_EQ(t.words(), (8 + u.mr[1] + 3) / 4);
}

TEST_F(Objects, ProtocolsAndMessageSizes)
{
  Probe p;
  EXPECT_EQ(send(p, 0x4005, { 7 }).label(), 107);
  EXPECT_EQ(send(p, -2, { 1, 2 }).label(), 101);
  EXPECT_EQ(send(p, 0x4000, { 7 }).label(), -39);
  EXPECT_EQ(send(p, 0x1234, {}).label(), -39);
  EXPECT_EQ(send(p, 0x4005, {}).label(), -1001);
  // Words and items beyond the 63 message registers.
  EXPECT_EQ(send(p, 0x4005, { 7, 1, 2 }, 31).label(), -1001);
  EXPECT_EQ(send(p, 0x4005, { 7, 1, 2 }, 30).label(), 107);
}

TEST_F(Objects, RegisterGivesAGateOrNothing)
{
  Kado::Object_pool pool;
  Probe p;
  uint32_t const sel = pool.register_obj(&p);
  EXPECT_EQ(p.obj_cap(), sel | 0x10);
  EXPECT_EQ(p.registry(), &pool);
  ASSERT_EQ(Kado_fake::kernel.gates.size(), 1u);
  EXPECT_EQ(Kado_fake::kernel.gates[0], sel >> 12);

  // The factory refuses: its error, no capability, no registration, and the
  // slot is free for the next object.
  Kado_fake::kernel.create_gate_result = -Qk::QK_ENOMEM;
  Probe q;
  try
    {
      (void)pool.register_obj(&q);
      ADD_FAILURE() << "no exception";
    }
  catch (Qk::Runtime_error const &e)
    {
      EXPECT_EQ(e.err_no(), -Qk::QK_ENOMEM);
    }
  EXPECT_EQ(q.obj_cap(), QK_CAP_INVALID);
  EXPECT_EQ(q.registry(), nullptr);
  Kado_fake::kernel.create_gate_result = 0;
  Probe r;
  uint32_t const next = pool.register_obj(&r);
  EXPECT_EQ(next, sel + 0x1000);
  EXPECT_EQ(Kado_fake::kernel.gates.size(), 2u);
}

TEST_F(Objects, DeletionTakesOnlyObjectsWhoseGateIsGone)
{
  Kado::Object_pool pool;
  int deleted = 0;
  Probe *a = new Probe(&deleted), *b = new Probe(&deleted), *c = new Probe(&deleted);
  Probe *ungated = new Probe(&deleted);
  for (Probe *p : { c, ungated, b, a })
    p->link_behind(pool.list_head());
  for (Probe *p : { a, b, c })
    (void)pool.register_obj(p);

  Kado_fake::kernel.cap_valid[a->obj_cap() >> 12] = 0;
  Kado_fake::kernel.cap_valid[b->obj_cap() >> 12] = 0;
  uint32_t const gate_b = b->obj_cap() >> 12;
  qk_msgtag_t t = pool.dispatch(qk_msgtag_t(), 0, &u);
  EXPECT_EQ(t.label(), -1000);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(pool.first(), ungated);
  EXPECT_EQ(ungated->next_obj(), c);
  EXPECT_EQ(c->next_obj(), nullptr);
  // A deleted object's gate slot is unmapped and free again.
  EXPECT_NE(std::find(Kado_fake::kernel.unmapped.begin(), Kado_fake::kernel.unmapped.end(), gate_b),
            Kado_fake::kernel.unmapped.end());
  delete c;
  delete ungated;
  EXPECT_EQ(pool.first(), nullptr);
}

TEST_F(Objects, WeakReferencesHoldACapabilityAndSeeTheObjectGo)
{
  Kado::Object_pool pool;
  Probe *p = new Probe;
  (void)pool.register_obj(p);
  cxx::Weak_ref<Probe> r1(p), r2(p);
  // One reference capability for all of them.
  ASSERT_EQ(Kado_fake::kernel.copies.size(), 1u);
  uint32_t const ref_slot = Kado_fake::kernel.copies[0];
  r1.reset(nullptr);
  EXPECT_EQ(Kado_fake::kernel.unmapped.size(), 0u);
  r2.reset(nullptr);
  EXPECT_EQ(Kado_fake::kernel.unmapped, std::vector<uint32_t>{ ref_slot });

  cxx::Weak_ref<Probe> r3(p);
  EXPECT_EQ(r3.get(), p);
  delete p;
  EXPECT_EQ(r3.get(), nullptr);
}

TEST(Kado_fatal, OutOfMemoryEndsWithAFailureCode)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = Kado::run_reporting_failures([]() -> int { throw_out_of_memory(); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KADO: FATAL: Memory exhausted and not handled\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FATAL exception in KADO:\nException: Insufficient memory: : backtrace ...\n... terminated\n");
  EXPECT_NE(code, 0);
  EXPECT_EQ(Kado::run_reporting_failures([] { return 7; }), 7);
}

TEST(Cap_alloc, FreedSlotsComeBackFirst)
{
  Cap_alloc caps;
  auto slot = [](uint32_t sel) { return (sel >> 12) - Cap_alloc::Base; };
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(slot(caps.alloc()), i);
  caps.free(Cap_alloc::selector(1));
  EXPECT_EQ(slot(caps.alloc()), 1u);
  // The next one after it is taken: the search finds the first free slot.
  EXPECT_EQ(slot(caps.alloc()), 4u);
  // Selectors below the base are not the allocator's.
  caps.free(0x100000);
  caps.free(Cap_alloc::selector(0));
  caps.free(Cap_alloc::selector(2));
  EXPECT_EQ(slot(caps.alloc()), 0u);
  EXPECT_EQ(slot(caps.alloc()), 2u);
  EXPECT_EQ(slot(caps.alloc()), 5u);

  Cap_alloc full;
  for (uint32_t i = 0; i < Cap_alloc::Capacity; ++i)
    ASSERT_NE(full.alloc(), QK_CAP_INVALID) << i;
  EXPECT_EQ(full.alloc(), QK_CAP_INVALID);
  full.free(Cap_alloc::selector(77));
  EXPECT_EQ(slot(full.alloc()), 77u);
}
