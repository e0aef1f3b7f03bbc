/*
 * Checks how the typed items of a message are moved from a sender's registers to a receiver's,
 * using the receive buffers that the receiver has set up. Tests fill two message blocks through
 * the fixture, run the transfer, and look at the returned words, the error fields and the mappings
 * requested. The mapping itself is done by a fake that records its arguments and answers from a
 * preset list, checking on each call that the receiver is locked. Registers and recorded calls
 * last for a whole test, so one with several transfers resets what it does not want to carry over.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "map_util.h"
#include "msg_transfer.h"

namespace {

// Records the mappings asked for; answers with a preset result.
struct Fake_mapper : Msg_item_mapper
{
  struct Map_call
  {
    Mword fp;
    Mword window;
    Mword control;
    bool operator==(Map_call const &) const = default;
  };
  struct Local
  {
    Mword id;
    unsigned rights;
  };

  bool same_task() const override { return same; }
  // On a miss the output arguments are left as they were.
  bool local_id(Mword slot, Mword *id, unsigned *rights) override
  {
    auto it = locals.find(slot);
    if (it == locals.end())
      return false;
    *id = it->second.id;
    *rights = it->second.rights;
    return true;
  }
  bool lock_receiver() override
  {
    if (!receiver_alive)
      return false;
    ++locked;
    return true;
  }
  void unlock_receiver() override { --locked; }
  Mword map(Qk_fpage fp, Qk_fpage window, Mword control) override
  {
    // The receiver must be locked exactly once while a mapping is made.
    EXPECT_EQ(locked, 1u);
    calls.push_back({ fp.raw, window.raw, control });
    // The call has just been recorded, so size() - 1 is its own index. An empty list means success
    // throughout; otherwise it needs at least one entry per expected call.
    return results.empty() ? Map_ok : results[calls.size() - 1];
  }

  bool same = false;
  bool receiver_alive = true;
  unsigned locked = 0;
  std::map<Mword, Local> locals;
  std::vector<Mword> results;
  std::vector<Map_call> calls;
};

constexpr Mword Map = QK_ITEM_TYPE_MAP;
// Placed in both error fields before a transfer, to show that a successful one leaves them alone.
constexpr Mword Error_untouched = 0x5a;

class Msg_transfer_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Some tests call SetUp() again between transfers. It resets the two error fields and nothing
    // else.
    snd.error = Error_untouched;
    rcv.error = Error_untouched;
  }

  // Items after the given number of words.
  void items(unsigned words, std::vector<std::pair<Mword, Qk_fpage>> const &it)
  {
    // Each item takes two registers after the plain words: the control word first, then the
    // flexpage.
    tag = qk_msgtag_t(0, words, unsigned(it.size()), 0);
    for (unsigned i = 0; i < it.size(); ++i)
      {
        snd.mr[words + 2 * i] = it[i].first;
        snd.mr[words + 2 * i + 1] = it[i].second.raw;
      }
  }

  // Receive buffers: the descriptor's three indices and the registers.
  void buffers(unsigned mem, unsigned io, unsigned obj, std::map<unsigned, Mword> const &br)
  {
    // Each index has five bits, so 31 is the largest. The indices 0, 20 and 30 give 0x280 | 0x7800
    // = 0x7a80. Buffer registers not named in br keep their old contents.
    rcv.bdr = mem | (io << 5) | (obj << 10);
    for (auto [i, w] : br)
      rcv.br[i] = w;
  }

  bool transfer(unsigned rights = 3) { return transfer_msg_items(tag, &snd, &rcv, rights, m); }

  void expect_errors(Mword s, Mword r)
  {
    EXPECT_EQ(snd.error, s);
    EXPECT_EQ(rcv.error, r);
  }

  Qk::Utcb snd{};
  Qk::Utcb rcv{};
  qk_msgtag_t tag;
  Fake_mapper m;
};

Qk_fpage const page = Qk_fpage::mem(0x40000000, 12, Qk_fpage::RW);
Qk_fpage const pages = Qk_fpage::mem(0x40010000, 16, Qk_fpage::RX);
Qk_fpage const cap = Qk_fpage::obj(7, 0, 0xf);

TEST(Msg_codecs, TagAndFlexpageFields)
{
  // The low six bits are the words and the next six the items, so 0x0ff splits into 63 and 3. The
  // upper half is a signed label: 0x8002 is -32766.
  qk_msgtag_t const t(0x8002f0ffu);
  EXPECT_EQ(t.words(), 63u);
  EXPECT_EQ(t.items(), 3u);
  EXPECT_EQ(t.flags(), 0xf000u);
  EXPECT_EQ(t.label(), -32766);
  EXPECT_EQ(qk_msgtag_t(-2, 2, 1, 0).raw, 0xfffe0042u);

  Qk_fpage const all(0xfd5);
  EXPECT_EQ(all.type(), Qk_fpage::Memory);
  EXPECT_EQ(all.order(), 63u);
  EXPECT_EQ(all.rights(), unsigned(Qk_fpage::RX));
  Qk_fpage const caps = Qk_fpage::obj(0xfffff, 4, 0xf);
  // The base starts at bit 12, the order at bit 6 and the type at bit 4, with the rights in the
  // low four bits: 0xfffff000 | 0x100 | 0x30 | 0xf.
  EXPECT_EQ(caps.raw, 0xfffff13fu);
  EXPECT_EQ(caps.base(), 0xfffffu);
  EXPECT_EQ(Qk_fpage::mem(0x40001000, 12, Qk_fpage::RW).mem_address(), 0x40001000u);
}

TEST_F(Msg_transfer_test, ItemsMustLieWithinTheMessageRegisters)
{
  // There are 63 message registers. After 61 words an item just fits into registers 61 and 62;
  // after 62 or 63 words it would run past the end.
  for (unsigned words : { 61u, 62u, 63u })
    {
      SetUp();
      m.calls.clear();
      snd.mr[60] = 0xaa;
      items(words, {});
      // Claims one item without writing it, since items() would store beyond the registers in the
      // failing cases.
      tag = qk_msgtag_t(0, words, 1, 0);
      if (words < 62)
        {
          snd.mr[61] = 0x7000 | Map;
          snd.mr[62] = page.raw;
        }
      buffers(0, 0, 0, { { 0, Map }, { 1, Qk_fpage::Whole_space } });
      bool const ok = transfer();
      EXPECT_EQ(ok, words == 61) << words;
      if (words == 61)
        {
          expect_errors(Error_untouched, Error_untouched);
          // The receiver gets the sender's control word with the order and type of the flexpage
          // added: 12 << 6 is 0x300, and 0x10 stands for memory.
          EXPECT_EQ(rcv.mr[61], 0x7000 | Map | 0x310);
          EXPECT_EQ(rcv.mr[62], page.raw);
          EXPECT_EQ(m.calls, (std::vector<Fake_mapper::Map_call>{
                               { page.raw, Qk_fpage::Whole_space, 0x7000 | Map } }));
        }
      else
        {
          expect_errors(Qk::Ipc_send_overflow, Qk::Ipc_recv_overflow);
          EXPECT_TRUE(m.calls.empty());
        }
    }
}

TEST_F(Msg_transfer_test, RefusedItemsAndBuffersOverflow)
{
  struct Case
  {
    char const *what;
    Mword w0;
    Qk_fpage fp;
    std::map<unsigned, Mword> br;
    bool receiver_alive = true;
  } const cases[] = {
    { "item without the map bit", 0x1, page, { { 0, Map }, { 1, 0xfc0 } } },
    { "flexpage type 0", Map, Qk_fpage(0xfc0), { { 0, Map }, { 1, 0xfc0 } } },
    { "no buffer of the type", Map, cap, { { 0, Map }, { 1, 0xfc0 } } },
    { "buffer without the map bit", Map, page, { { 0, 0x4 }, { 1, 0xfc0 } } },
    { "receiver task being deleted", Map, page, { { 0, Map }, { 1, 0xfc0 } }, false },
  };
  for (auto const &c : cases)
    {
      SetUp();
      // Clears registers left over from the previous case, so that MR4 and the object buffer at
      // BR30 are known to be zero.
      rcv = Qk::Utcb{};
      rcv.error = Error_untouched;
      m.receiver_alive = c.receiver_alive;
      // A first item that is delivered before the failing one.
      items(2, { { Map, Qk_fpage::io(0x60, 3, 0) }, { c.w0, c.fp } });
      buffers(0, 20, 30, c.br);
      rcv.br[20] = Map;
      rcv.br[21] = 0xfc0;
      EXPECT_FALSE(transfer()) << c.what;
      expect_errors(Qk::Ipc_send_overflow, Qk::Ipc_recv_overflow);
      // This holds for the deleted receiver too, where the first item is the one that fails: its
      // control word is written before the receiver is locked.
      EXPECT_EQ(rcv.mr[2], Map | 0x0e0) << c.what;
      EXPECT_EQ(rcv.mr[4], 0u) << c.what;
      EXPECT_EQ(m.locked, 0u);
    }
}

TEST_F(Msg_transfer_test, BuffersEndWithTheBufferRegisters)
{
  // Two-word memory buffers at BR31, BR33, ... BR55; one at BR57 would
  // need a window beyond BR57.
  std::map<unsigned, Mword> br;
  for (unsigned i = 31; i < 58; i += 2)
    br[i] = Map;
  // The last window goes into BR56, which leaves the buffer at BR57 without one.
  for (unsigned i = 32; i < 58; i += 2)
    br[i] = 0xfc0;
  buffers(31, 0, 0, br);
  std::vector<std::pair<Mword, Qk_fpage>> mem(14, { Map, page });
  items(0, mem);
  EXPECT_FALSE(transfer());
  // The buffers from BR31 to BR55 serve thirteen items; the fourteenth finds none.
  EXPECT_EQ(m.calls.size(), 13u);
  expect_errors(Qk::Ipc_send_overflow, Qk::Ipc_recv_overflow);

  // One-word object buffers up to BR57 are all usable, and then none.
  SetUp();
  rcv = Qk::Utcb{};
  m.calls.clear();
  br.clear();
  // In 0xa the map bit is joined by the single-slot bit, so each register is a complete buffer,
  // with the slot number from bit 12 up.
  for (unsigned i = 31; i < 58; ++i)
    br[i] = (i << 12) | 0xa;
  buffers(0, 0, 31, br);
  std::vector<std::pair<Mword, Qk_fpage>> caps(28, { Map, cap });
  items(0, caps);
  EXPECT_FALSE(transfer());
  // BR31 to BR57 are 27 registers, one fewer than the items sent.
  ASSERT_EQ(m.calls.size(), 27u);
  EXPECT_EQ(m.calls.back().window, (57u << 12) | 0x30);
}

TEST_F(Msg_transfer_test, VoidItemsAreSkippedWithoutUsingABuffer)
{
  items(1, { { 0, page }, { Map, page } });
  // A leftover value, to show that a void item writes a zero and does not merely leave the
  // register alone.
  rcv.mr[1] = 0xdead;
  buffers(3, 0, 0, { { 3, Map }, { 4, 0x80000000 | (12 << 6) } });
  EXPECT_TRUE(transfer());
  EXPECT_EQ(rcv.mr[1], 0u);
  ASSERT_EQ(m.calls.size(), 1u);
  // The item after the void one still gets the first buffer, at BR3 and BR4.
  EXPECT_EQ(m.calls[0].window, 0x80000000 | (12 << 6));
}

TEST_F(Msg_transfer_test, CompoundItemsShareOneBuffer)
{
  // Memory buffers at BR0 and BR2, objects at BR4 and BR6.
  std::map<unsigned, Mword> const br = {
    { 0, Map }, { 1, 0x10000000 | (20 << 6) }, { 2, Map }, { 3, 0x20000000 | (20 << 6) },
    { 4, Map }, { 5, Qk_fpage::obj(64, 4, 0xf).raw }, { 6, Map }, { 7, Qk_fpage::obj(128, 4, 0xf).raw },
  };
  buffers(0, 0, 4, br);
  items(0, { { Map | QK_ITEM_COMPOUND, page }, { Map, cap }, { Map, pages }, { Map, pages },
             { Map, cap } });
  EXPECT_TRUE(transfer());
  std::vector<Mword> windows;
  for (auto const &c : m.calls)
    windows.push_back(c.window);
  // Each type moves through its own buffers. The compound bit on the first memory item keeps the
  // buffer at BR0 for the next memory item, even with an object item in between. That next item
  // lacks the bit, so the one after it moves on to BR2.
  EXPECT_EQ(windows, (std::vector<Mword>{ br.at(1), br.at(5), br.at(1), br.at(3), br.at(7) }));
  EXPECT_EQ(rcv.mr[0], Map | QK_ITEM_COMPOUND | 0x310);

  // A third memory item finds no buffer left.
  SetUp();
  rcv = Qk::Utcb{};
  buffers(0, 0, 0, { { 0, Map }, { 1, 0xfc0 }, { 2, Map }, { 3, 0xfc0 } });
  m.calls.clear();
  items(0, { { Map, page }, { Map, page }, { Map, page } });
  EXPECT_FALSE(transfer());
  EXPECT_EQ(m.calls.size(), 2u);
  expect_errors(Qk::Ipc_send_overflow, Qk::Ipc_recv_overflow);
}

TEST_F(Msg_transfer_test, SingleSlotObjectBuffers)
{
  buffers(0, 0, 10, { { 10, 0x500a }, { 11, 0x70ea }, { 12, Map }, { 13, Qk_fpage::obj(0x20, 1, 0xf).raw } });
  items(0, { { Map, cap }, { Map, cap }, { Map, cap } });
  EXPECT_TRUE(transfer());
  std::vector<Mword> windows;
  // The window is built from the buffer word itself: the slot stays in place, the object type 0x30
  // is added, and bits 4 to 7 become the rights. So 0x70ea gives 0x703e.
  for (auto const &c : m.calls)
    windows.push_back(c.window);
  // One register per single-slot buffer; then a two-word one.
  EXPECT_EQ(windows, (std::vector<Mword>{ 0x5030, 0x703e, Qk_fpage::obj(0x20, 1, 0xf).raw }));

  // The single-slot bit means nothing for a memory buffer.
  SetUp();
  m.calls.clear();
  buffers(0, 0, 0, { { 0, 0x500a }, { 1, 0xfc0 } });
  items(0, { { Map, page } });
  EXPECT_TRUE(transfer());
  ASSERT_EQ(m.calls.size(), 1u);
  // The window comes from the second word, as for an ordinary two-word buffer.
  EXPECT_EQ(m.calls[0].window, 0xfc0u);
}

TEST_F(Msg_transfer_test, ObjectRightBit1NeedsTheInvokingRight)
{
  Qk_fpage const mem_w = Qk_fpage::mem(0x40000000, 12, Qk_fpage::RWX);
  struct Case
  {
    unsigned rights;
    Mword cap_sent;
    Mword mem_sent;
  } const cases[] = {
    { 3, cap.raw, mem_w.raw },
    { 2, cap.raw, mem_w.raw },
    { 1, cap.raw & ~2u, mem_w.raw },
    { 0, cap.raw & ~2u, mem_w.raw },
  };
  for (auto const &c : cases)
    {
      m.calls.clear();
      buffers(0, 0, 2, { { 0, Map }, { 1, 0xfc0 }, { 2, Map }, { 3, 0xfc0 } });
      items(0, { { Map, cap }, { Map, mem_w } });
      EXPECT_TRUE(transfer(c.rights));
      ASSERT_EQ(m.calls.size(), 2u);
      EXPECT_EQ(m.calls[0].fp, c.cap_sent) << c.rights;
      EXPECT_EQ(rcv.mr[1], c.cap_sent) << c.rights;
      EXPECT_EQ(m.calls[1].fp, c.mem_sent) << c.rights;
    }
}

TEST_F(Msg_transfer_test, LocalNames)
{
  Mword const local = Map | QK_RCV_LOCAL_ID;
  buffers(0, 0, 2, { { 2, local }, { 3, 0xfc0 }, { 4, local }, { 5, 0xfc0 }, { 6, local }, { 7, 0xfc0 } });
  Qk_fpage const gate = Qk_fpage::obj(9, 0, 0x3);
  Qk_fpage const other = Qk_fpage::obj(11, 0, 0x3);

  // Within one task the flexpage itself arrives, and nothing is mapped.
  m.same = true;
  items(0, { { 0x7000 | Map, cap } });
  EXPECT_TRUE(transfer());
  EXPECT_TRUE(m.calls.empty());
  // The low bits tell the receiver what it got: 6 for the flexpage itself, 4 for a label, 2 for
  // nothing mapped, and 0 for a mapping.
  EXPECT_EQ(rcv.mr[0], 0x7000 | Map | 0x030 | 0x6);
  EXPECT_EQ(rcv.mr[1], cap.raw);

  // Across tasks a gate local to the receiver gives its label; other
  // capabilities are mapped.
  m.same = false;
  // Slot 9 counts as a gate of the receiver. Slot 11 is not in the map and therefore has to be
  // mapped.
  m.locals[9] = { 0x1230, 0x1 };
  items(0, { { Map, gate }, { Map, other }, { Map, Qk_fpage::obj(9, 0, 0x2) } });
  EXPECT_TRUE(transfer());
  EXPECT_EQ(rcv.mr[0], Map | 0x030 | 0x4);
  EXPECT_EQ(rcv.mr[1], 0x1231u);  // rights: capability 1, flexpage 3
  EXPECT_EQ(rcv.mr[2], Map | 0x030);
  EXPECT_EQ(rcv.mr[3], other.raw);
  EXPECT_EQ(rcv.mr[5], 0x1230u);  // capability 1, flexpage 2: none
  ASSERT_EQ(m.calls.size(), 1u);
  EXPECT_EQ(m.calls[0].fp, other.raw);

  // Without the local-name bit even a local gate is mapped.
  m.calls.clear();
  // Replaces the buffer at BR2 with one that lacks the local-name bit; the gate is still known to
  // the fake.
  buffers(0, 0, 2, { { 2, Map }, { 3, 0xfc0 }, { 4, 0 } });
  items(0, { { Map, gate } });
  EXPECT_TRUE(transfer());
  EXPECT_EQ(m.calls.size(), 1u);
  EXPECT_EQ(rcv.mr[1], gate.raw);
}

TEST_F(Msg_transfer_test, MappingResults)
{
  buffers(0, 10, 0, { { 0, Map }, { 1, 0xfc0 }, { 2, Map }, { 3, 0xfc0 }, { 4, Map }, { 5, 0xfc0 },
                      { 10, Map }, { 11, 0xfc0 } });

  // Nothing mapped is no failure; I/O items are accepted.
  m.results = { Map_nothing_mapped, Map_ok };
  items(0, { { Map, page }, { Map, Qk_fpage::io(0x3f8, 3, 0) } });
  EXPECT_TRUE(transfer());
  expect_errors(Error_untouched, Error_untouched);
  EXPECT_EQ(rcv.mr[0], Map | 0x310 | 0x2);
  // The item that mapped nothing did not stop the transfer, and the I/O item after it arrived
  // through the buffer at BR10.
  EXPECT_EQ(rcv.mr[2], Map | 0x0e0);

  // A mapping error stops the transfer and goes to both sides.
  m.calls.clear();
  m.results = { Map_ok, Map_failed, Map_ok };
  items(0, { { Map, page }, { Map, page }, { Map, page } });
  EXPECT_FALSE(transfer());
  // The third item is not attempted after the second has failed.
  EXPECT_EQ(m.calls.size(), 2u);
  expect_errors(Qk::Ipc_send_map_failed, Qk::Ipc_recv_map_failed);
  // The lock is given back on the error path too.
  EXPECT_EQ(m.locked, 0u);
}

}
