#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kmon_kobject_names.h"

namespace {

class Named final : public Kobject_registry
{
public:
  static Kobject_typeinfo const typeinfo;
  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return { &typeinfo, this }; }
};
Kobject_typeinfo const Named::typeinfo = Kobject_typeinfo::of<Named>();

// A registry extension of another kind on the same list.
class Other_extension final : public Kobject_registry::Extension {};

class Kmon_names : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kobject_registry::init();
    Kmon_kobject_names::init(table);
  }

  static std::string name_of(Named const &o)
  {
    Kmon_kobject_names const *const n = Kmon_kobject_names::find(&o);
    return n ? std::string(n->name(), strnlen(n->name(), 16)) : "(none)";
  }

  alignas(8) unsigned char table[Kmon_kobject_names::Table_size];
};

TEST_F(Kmon_names, SetCutRenameAndFind)
{
  Named a, b;
  Other_extension other;  // unlinks itself first, being declared last
  a.add_extension(&other);
  EXPECT_EQ("(none)", name_of(a));

  struct Case { char const *text; size_t len; char const *stored; };
  Case const cases[] = {
    { "pager0", 8, "pager0" },                               // stops at the NUL
    { "exactly-16-chars", 16, "exactly-16-chars" },          // no terminator needed
    { "longer-than-sixteen", 19, "longer-than-sixt" },
    { "abcdef", 3, "abc" },
    { "", 0, "" },
  };
  for (Case const &c : cases)
    {
      ASSERT_TRUE(Kmon_kobject_names::set_name(&a, c.text, c.len)) << c.text;
      EXPECT_EQ(c.stored, name_of(a)) << c.text;
    }
  // Renaming kept one record; the other extension is still there.
  unsigned n = 0;
  for (Kobject_registry::Extension *e = a.extensions(); e; e = e->next())
    ++n;
  EXPECT_EQ(2u, n);
  EXPECT_EQ("(none)", name_of(b));
}

TEST_F(Kmon_names, FullTableAndRecordsFreedWithTheirObject)
{
  std::vector<std::unique_ptr<Named>> objs;
  for (unsigned i = 0; i < Kmon_kobject_names::Table_records; ++i)
    {
      objs.push_back(std::make_unique<Named>());
      ASSERT_TRUE(Kmon_kobject_names::set_name(objs.back().get(), "n", 1)) << i;
    }
  Named extra;
  EXPECT_FALSE(Kmon_kobject_names::set_name(&extra, "x", 1));
  // Renaming a named object needs no new record.
  EXPECT_TRUE(Kmon_kobject_names::set_name(objs[7].get(), "renamed", 7));

  objs[3].reset();
  EXPECT_TRUE(Kmon_kobject_names::set_name(&extra, "x", 1));
  EXPECT_EQ("x", name_of(extra));
  Named another;
  EXPECT_FALSE(Kmon_kobject_names::set_name(&another, "y", 1));
}

// Names given on several CPUs at once: each CPU names objects of its own
// and all of them the same shared one. Every object keeps one record with
// its own name, and every record comes back.
TEST_F(Kmon_names, NamingOnSeveralCpusAtOnce)
{
  constexpr unsigned Cpus = 4, Rounds = 3000;
  Named shared;
  bool go = false;
  unsigned wrong[Cpus] = {};
  auto count_records = [](Named const &o) {
    unsigned n = 0;
    for (Kobject_registry::Extension *e = o.extensions(); e; e = e->next())
      ++n;
    return n;
  };
  auto cpu = [&](unsigned me) {
    while (!__atomic_load_n(&go, __ATOMIC_ACQUIRE))
      ;
    char const name[2] = { char('a' + me), 0 };
    for (unsigned i = 0; i < Rounds; ++i)
      {
        auto own = std::make_unique<Named>();
        if (!Kmon_kobject_names::set_name(own.get(), name, 1)
            || !Kmon_kobject_names::set_name(&shared, name, 1)
            || name_of(*own) != name || count_records(*own) != 1)
          ++wrong[me];
      }
  };
  std::vector<std::thread> cpus;
  for (unsigned i = 0; i < Cpus; ++i)
    cpus.emplace_back(cpu, i);
  __atomic_store_n(&go, true, __ATOMIC_RELEASE);
  for (std::thread &t : cpus)
    t.join();
  for (unsigned i = 0; i < Cpus; ++i)
    EXPECT_EQ(0u, wrong[i]) << "CPU " << i;
  EXPECT_EQ(1u, count_records(shared));

  std::vector<std::unique_ptr<Named>> objs;
  for (unsigned i = 0; i + 1 < Kmon_kobject_names::Table_records; ++i)
    {
      objs.push_back(std::make_unique<Named>());
      ASSERT_TRUE(Kmon_kobject_names::set_name(objs.back().get(), "n", 1)) << i;
    }
  Named extra;
  EXPECT_FALSE(Kmon_kobject_names::set_name(&extra, "x", 1));
}

} // namespace
