// Name spaces: ordering, paths, queries with their replies and limits,
// registration with its replacement rules, unlink and the rights rule.

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "dataspace_cont.h"
#include "kado_fake_kcall.h"
#include "kado_test.h"
#include "malloc.h"
#include "name_space.h"

using namespace Kado;

namespace {

Name nm(char const *s) { return { s, strlen(s) }; }

// The own slot of `sel` tests empty from now on.
void kill(uint32_t sel) { Kado_fake::kernel.cap_valid[sel >> 12] = 0; }

bool has(std::vector<uint32_t> const &slots, uint32_t sel)
{ return std::find(slots.begin(), slots.end(), sel >> 12) != slots.end(); }
Name nm(std::string const &s) { return { s.data(), s.size() }; }

// Request words: the fixed ones, then a name's length and bytes.
std::vector<uint32_t> with_name(std::vector<uint32_t> words, std::string const &name)
{
  words.push_back(uint32_t(name.size()));
  for (size_t i = 0; i < name.size(); i += 4)
    {
      uint32_t w = 0;
      memcpy(&w, name.data() + i, name.size() - i < 4 ? name.size() - i : 4);
      words.push_back(w);
    }
  return words;
}

class Name_space_test : public Kado_test
{
protected:
  void SetUp() override
  {
    Kado_test::SetUp();
    debug_mask = 0;
  }

  std::string dump(Name_space const &ns)
  {
    debug_mask = Dbg::Boot;
    testing::internal::CaptureStdout();
    ns.dump(boot);
    debug_mask = 0;
    return testing::internal::GetCapturedStdout();
  }

  Q_alloc alloc{ 0 };
  Dataspace_static file{ 0x10000000, 0x1000, 5, 12 };
};

TEST_F(Name_space_test, OrderAndDump)
{
  Name_space ns(&alloc);
  for (char const *n : { "b", "ab", "a", "abc", "B", "ba" })
    ASSERT_EQ(ns.register_cap(nm(n), 0, 0x5000), 0);
  EXPECT_EQ(ns.register_cap(nm("ab"), 0, 0x6000), -17);
  ASSERT_EQ(ns.register_obj(nm("z"), 0x805, &file), 0);
  char obj[32];
  snprintf(obj, sizeof(obj), "%p", static_cast<void *>(&file));
  EXPECT_EQ(dump(ns), "  B -> [C:5000] f=100\n"
                      "  a -> [C:5000] f=100\n"
                      "  ab -> [C:5000] f=100\n"
                      "  abc -> [C:5000] f=100\n"
                      "  b -> [C:5000] f=100\n"
                      "  ba -> [C:5000] f=100\n"
                      "  z -> [C:fffff000] o=" + std::string(obj) + " f=b05\n");
}

TEST_F(Name_space_test, PathsThroughNestedNameSpaces)
{
  Name_space root(&alloc);
  Name_space rom(&alloc);
  ASSERT_EQ(root.register_obj(nm("rom"), 0x800, &rom), 0);
  ASSERT_EQ(root.register_cap(nm("log"), 0x805, 0x5000), 0);
  ASSERT_EQ(rom.register_obj(nm("c.cfg"), 0, &file), 0);

  EXPECT_EQ(root.resolve(nm("rom/c.cfg")), rom.find(nm("c.cfg")));
  EXPECT_EQ(root.resolve(nm("rom")), root.find(nm("rom")));
  EXPECT_EQ(root.resolve(nm("rom/x")), nullptr);
  EXPECT_EQ(root.resolve(nm("log/x")), nullptr);   // not a name space
  EXPECT_EQ(root.resolve(nm("rom/c.cfg/x")), nullptr);
  EXPECT_EQ(open_file(root, nm("rom/c.cfg")), &file);
  EXPECT_EQ(open_file(root, nm("rom")), nullptr);   // not a dataspace
  EXPECT_EQ(open_file(root, nm("log")), nullptr);

  debug_mask = Dbg::Name_space;
  testing::internal::CaptureStdout();
  (void)root.resolve(nm("rom/x"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "KADO[ns]: resolve 'rom/x':  'rom' 'x': resolution failed: 'x' remaining\n");

  // The nested dump goes one level deeper.
  std::string d = dump(root);
  EXPECT_NE(d.find("\n    c.cfg -> [C:fffff000] o="), std::string::npos) << d;
}

TEST_F(Name_space_test, Query)
{
  Name_space root(&alloc);
  Name_space rom(&alloc);
  ASSERT_EQ(root.register_obj(nm("rom"), 0x800, &rom), 0);
  ASSERT_EQ(root.register_cap(nm("log"), 0x805, 0x5000), 0);
  ASSERT_EQ(root.register_cap(nm("mem"), 0x80d, 0x7000), 0);
  ASSERT_EQ(root.register_cap(nm("rw"), 0x2, 0x8000), 0);
  ASSERT_EQ(root.register_cap(nm("dead"), 0, 0x9000), 0);
  ASSERT_EQ(root.register_cap(nm("sdead"), 0x800, 0xa000), 0);
  kill(0x9000);
  kill(0xa000);
  Client c;

  // The whole name: label 0, the capability with the entry's rights.
  struct Case
  {
    std::string name;
    int label;
    uint32_t item;  // second item word
  } const cases[] = {
    { "log", 0, 0x5000 | 0x30 | 5 },
    { "mem", 0, 0x7000 | 0x30 | 5 },
    { "rw", 0, 0x8000 | 0x30 | 6 },
    { "rom", 0, 0xfffff000 | 0x30 | 4 },
    { "nope", -2, 0 },
    { "dead", -2, 0 },
    { "sdead", -2, 0 },
    { "", -2, 0 },
  };
  for (auto const &k : cases)
    {
      qk_msgtag_t t = c.send(root, 0, with_name({ 0 }, k.name));
      EXPECT_EQ(t.label(), k.label) << k.name;
      if (k.label == 0)
        {
          EXPECT_EQ(t.words(), 2u);
          EXPECT_EQ(t.items(), 1u);
          EXPECT_EQ(c.u.mr[1], 0u);
          EXPECT_EQ(c.u.mr[2], 8u);
          EXPECT_EQ(c.u.mr[3], k.item) << k.name;
        }
    }
  // A dead capability's entry goes, unless it is static.
  EXPECT_EQ(root.find(nm("dead")), nullptr);
  EXPECT_NE(root.find(nm("sdead")), nullptr);

  // A path: the first component's capability and the remainder.
  qk_msgtag_t t = c.send(root, 0, with_name({ 0 }, "rom/x"));
  ASSERT_EQ(t.label(), 0x20);
  EXPECT_EQ(t.words(), 3u);
  EXPECT_EQ(c.u.mr[1], 1u);
  EXPECT_EQ(c.u.mr[2] & 0xff, uint32_t('x'));
  EXPECT_EQ(c.u.mr[4], 0xfffff000u | 0x30 | 4);

  // An entry without value, or whose object is gone: try again.
  ASSERT_EQ(c.send(root, 1, with_name({ 1, 0 }, "empty")).label(), 0);
  EXPECT_EQ(c.send(root, 0, with_name({ 0 }, "empty")).label(), -11);
  {
    Dataspace_static gone(0x10000000, 0x1000, 5, 12);
    ASSERT_EQ(root.register_obj(nm("gone"), 0, &gone), 0);
  }
  EXPECT_EQ(c.send(root, 0, with_name({ 0 }, "gone")).label(), -11);
}

TEST_F(Name_space_test, QueryLimits)
{
  Name_space root(&alloc);
  Name_space rom(&alloc);
  ASSERT_EQ(root.register_obj(nm("r"), 0, &rom), 0);
  Client c;

  // A remainder fits beside the item up to 236 bytes: 61 words and the
  // item's two fill the 63 message registers.
  for (size_t rest : { size_t(236), size_t(237), size_t(242) })
    {
      std::string path = "r/" + std::string(rest, 'q');
      qk_msgtag_t t = c.send(root, 0, with_name({ 0 }, path));
      if (rest <= 236)
        {
          ASSERT_EQ(t.label(), 0x20);
          EXPECT_LE(t.words() + 2 * t.items(), Qk::Utcb_mrs);
          EXPECT_EQ(c.u.mr[1], rest);
          EXPECT_EQ(std::string(reinterpret_cast<char const *>(&c.u.mr[2]), rest), path.substr(2));
        }
      else
        EXPECT_EQ(t.label(), -1002) << rest;
    }

  // A length beyond the words sent, or the reserved length.
  std::vector<uint32_t> w = with_name({ 0 }, "r/abc");
  w[1] = 9;
  EXPECT_EQ(c.send(root, 0, w).label(), -1001);
  w[1] = 0xffffffff;
  EXPECT_EQ(c.send(root, 0, w).label(), -1001);
  EXPECT_EQ(c.send(root, 0, { 0 }).label(), -1001);
  EXPECT_EQ(c.send(root, 0, { 2, 0, 0 }).label(), -38);
  EXPECT_EQ(c.send(root, 0, { 9 }).label(), -38);
}

TEST_F(Name_space_test, RegisterAndReplace)
{
  Name_space ns(&alloc);
  ASSERT_EQ(ns.register_cap(nm("static"), 0x805, 0x5000), 0);
  Client c;
  auto reg = [&](unsigned rights, uint32_t flags, std::string const &name,
                 std::vector<uint32_t> const &item = {}) {
    return c.send(ns, rights, with_name({ 1, flags }, name), item).label();
  };
  std::vector<uint32_t> const cap_item = { 0x38, 0 };

  EXPECT_EQ(reg(0, 0, "x", cap_item), -1);      // no W
  EXPECT_EQ(reg(1, 0, "", cap_item), -22);
  EXPECT_EQ(reg(1, 0, "a/b", cap_item), -22);
  EXPECT_EQ(reg(1, 0, "x", { 0x18, 0x1000 }), -22);  // a memory item
  EXPECT_EQ(ns.find(nm("x")), nullptr);

  // A received capability is copied into a slot of the entry's own.
  ASSERT_EQ(reg(1, 0x10f, "x", cap_item), 0);
  Entry const *x = ns.find(nm("x"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->flags(), 0xfu | Entry::F_value | Entry::F_own_cap);
  uint32_t const copy = x->cap();
  EXPECT_TRUE(has(Kado_fake::kernel.copies, copy));

  // Taken: -17, unless replacing is asked for or the old value is dead.
  Kado_fake::kernel.copies.clear();
  EXPECT_EQ(reg(1, 0, "x", cap_item), -17);
  ASSERT_EQ(Kado_fake::kernel.copies.size(), 1u);   // the refused copy is gone again
  EXPECT_TRUE(has(Kado_fake::kernel.unmapped, Kado_fake::kernel.copies[0] << 12));
  EXPECT_FALSE(has(Kado_fake::kernel.unmapped, copy));
  ASSERT_EQ(reg(1, 0x200 | 4, "x", cap_item), 0);
  EXPECT_TRUE(has(Kado_fake::kernel.unmapped, copy));   // the old copy is released
  uint32_t const copy2 = ns.find(nm("x"))->cap();
  kill(copy2);
  ASSERT_EQ(reg(1, 0, "x"), 0);
  EXPECT_FALSE(ns.find(nm("x"))->has_value());
  ASSERT_EQ(reg(1, 0, "x", cap_item), 0);    // an entry without value

  // Static entries stay while their value lives.
  EXPECT_EQ(reg(1, 0x200, "static", cap_item), -17);
  kill(0x5000);
  EXPECT_EQ(reg(1, 0x200, "static", cap_item), -17);
  EXPECT_EQ(ns.find(nm("static"))->cap(), 0x5000u);

  // A local object: bits 0-1 only where the label has the rights.
  ASSERT_EQ(reg(1, 0xf, "obj", Client::obj_item(&file, 0)), 0);
  EXPECT_EQ(ns.find(nm("obj"))->flags() & 0xf, 0xcu);
  EXPECT_EQ(ns.find(nm("obj"))->obj(), &file);
  ASSERT_EQ(reg(1, 0x20f, "obj", Client::obj_item(&file, 3)), 0);
  EXPECT_EQ(ns.find(nm("obj"))->flags() & 0xf, 0xfu);
  EXPECT_EQ(reg(1, 0x200, "obj", { 0x3c, 2 }), -22);
}

TEST_F(Name_space_test, Unlink)
{
  Name_space ns(&alloc);
  ASSERT_EQ(ns.register_cap(nm("static"), 0x805, 0x5000), 0);
  Client c;
  ASSERT_EQ(c.send(ns, 1, with_name({ 1, 0 }, "x"), { 0x38, 0 }).label(), 0);
  uint32_t const copy = ns.find(nm("x"))->cap();
  EXPECT_EQ(c.send(ns, 0, with_name({ 3 }, "x")).label(), -1);
  EXPECT_EQ(c.send(ns, 1, with_name({ 3 }, "y")).label(), -2);
  EXPECT_EQ(c.send(ns, 1, with_name({ 3 }, "static")).label(), -13);
  EXPECT_NE(ns.find(nm("static")), nullptr);
  EXPECT_EQ(c.send(ns, 1, with_name({ 3 }, "x/rest")).label(), 0);
  EXPECT_EQ(ns.find(nm("x")), nullptr);
  EXPECT_TRUE(has(Kado_fake::kernel.unmapped, copy));
}

TEST_F(Name_space_test, NamesAreCutAt252Bytes)
{
  Name_space ns(&alloc);
  std::string n252(252, 'n');
  std::string n253 = n252 + "X";
  ASSERT_EQ(ns.register_cap(nm(n252), 0, 0x5000), 0);
  EXPECT_EQ(ns.find(nm(n252))->name().len, 252u);
  EXPECT_EQ(ns.register_cap(nm(n253), 0, 0x6000), -17);  // the same name once cut
  Name_space other(&alloc);
  ASSERT_EQ(other.register_cap(nm(n253), 0, 0x6000), 0);
  EXPECT_NE(other.find(nm(n252)), nullptr);
}

TEST_F(Name_space_test, RightsRule)
{
  struct Case { uint32_t flags; unsigned rights; } const cases[] = {
    { 0, 4 }, { 1, 4 }, { 2, 6 }, { 4, 4 }, { 5, 5 }, { 7, 7 }, { 0xd, 5 }, { 0x805, 5 },
  };
  Name_space ns(&alloc);
  for (auto const &k : cases)
    {
      std::string name = "e" + std::to_string(k.flags);
      ASSERT_EQ(ns.register_cap(nm(name), k.flags, 0x5000), 0);
      EXPECT_EQ(ns.find(nm(name))->rights(), k.rights) << k.flags;
    }
}

} // namespace
