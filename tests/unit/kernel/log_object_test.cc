/*
 * Drives the kernel's Vlog object through its message interface: writing, reading, attributes,
 * interrupt controller requests and deletion. Requests are placed in a UTCB and passed to
 * handle_op(), which answers in the UTCB and in the returned tag. Typed keys come from the base
 * fixture and wait in the Vkey ring until a read takes them. The tests share that one object, so
 * SetUp() sets the attributes anew before each of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

#include "log_object.h"
#include "proc.h"
#include "qk/utcb.h"
#include "vkey_fixture.h"

namespace {

[[nodiscard]] constexpr Mword err(int e) { return qk_msgtag_t(e, 0, 0, 0).raw; }
constexpr Mword Schedule = qk_msgtag_t::QK_TAG_SCHEDULE;

class Log_object_test : public Vkey_fixture
{
protected:
  void SetUp() override
  {
    Vkey_fixture::SetUp();
    set_attr(0x100, 0x4, 0x8);
    // Must come after set_attr(), because setting attributes also chooses the echo mode; echoed
    // keys would otherwise mix with the captured output.
    Vkey::set_echo(Vkey::Echo_none);
  }

  // The words count and the values in mrs are independent, so a test can announce fewer words than
  // it fills in. The answer overwrites the request, as both use the same UTCB.
  Mword call(int label, unsigned words, std::initializer_list<Mword> mrs, bool recv = true,
             Mword rights = 3)
  {
    unsigned i = 0;
    for (Mword m : mrs)
      utcb.mr[i++] = m;
    return Vlog::vlog()->handle_op(rights, qk_msgtag_t(label, words, 0, 0), &utcb, &utcb, recv)
      .raw;
  }

  // Operation 2 takes the input, output and local flags in the three words after it.
  void set_attr(Mword i, Mword o, Mword l) { ASSERT_EQ(0u, call(-13, 4, { 2, i, o, l })); }

  // Writes s; what reaches the console.
  std::string write(std::string const &s, Mword n, unsigned words)
  {
    // A write has operation 0, then the byte count, then the text from mr[2] on.
    utcb.mr[0] = 0;
    utcb.mr[1] = n;
    std::memcpy(&utcb.mr[2], s.data(), s.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(Schedule, Vlog::vlog()->handle_op(3, qk_msgtag_t(-13, words, 0, 0), &utcb, &utcb,
                                                true).raw);
    return captured();
  }
  // Two words of header plus the text rounded up to whole words: 3 bytes need 2 + 1 = 3 words, 244
  // bytes need 2 + 61 = 63.
  std::string write(std::string const &s) { return write(s, s.size(), 2 + (s.size() + 3) / 4); }

  // Reads up to max bytes: MR0 and the bytes.
  std::pair<Mword, std::string> read(Mword max)
  {
    // The upper half of the word holds the byte limit, the lower half operation 1.
    EXPECT_EQ(0u, call(-13, 1, { max << 16 | 1 }));
    // The low half of the answer is the number of bytes; the top bit, cut off here, says that the
    // ring is empty.
    Mword const n = utcb.mr[0] & 0xffff;
    return { utcb.mr[0], std::string(reinterpret_cast<char const *>(&utcb.mr[1]), n) };
  }

  Qk::Utcb utcb{};
};

TEST_F(Log_object_test, WriteAppliesTheOutputBits)
{
  EXPECT_EQ("a\rb", write("a\rb"));
  set_attr(0x100, 0x8, 0x8);
  EXPECT_EQ("a\nb", write("a\rb"));
  set_attr(0x100, 0x20, 0x8);
  EXPECT_EQ("ab", write("a\rb"));
  // With both bits the carriage return becomes a newline and is not dropped, so 0x8 takes effect
  // before 0x20.
  set_attr(0x100, 0x28, 0x8);
  EXPECT_EQ("a\nb", write("a\rb"));
}

TEST_F(Log_object_test, WriteOfABadLengthPrintsNothing)
{
  std::string const full(244, 'x');
  EXPECT_EQ(full, write(full));
  EXPECT_EQ("", write("abc", 0, 3));
  // 63 words hold 61 words of text, or 244 bytes, one fewer than claimed.
  EXPECT_EQ("", write(std::string(245, 'x'), 245, 63));
  // More bytes than the message carries.
  EXPECT_EQ("", write("abcde", 5, 3));
  EXPECT_EQ("", write("abc", 3, 1));
}

TEST_F(Log_object_test, AttributesAndEchoMode)
{
  set_attr(0x40, 0, 0x8);
  ASSERT_EQ(qk_msgtag_t(0, 4, 0, 0).raw, call(-13, 1, { 3 }));
  EXPECT_EQ(0x40u, utcb.mr[1]);
  // Output flag 0x4 reads back as set although 0 was written.
  EXPECT_EQ(0x4u, utcb.mr[2]);
  EXPECT_EQ(0x8u, utcb.mr[3]);

  struct Case
  {
    Mword oflags, lflags;
    char const *echo;
  };
  // Local flag 0x8 turns the echo on, and output flag 0x8 makes the echoed carriage return a
  // newline.
  for (Case const c : { Case{ 0, 0, "" }, Case{ 0, 0x8, "\r" }, Case{ 0x8, 0x8, "\n" } })
    {
      set_attr(0x100, c.oflags, c.lflags);
      testing::internal::CaptureStdout();
      EXPECT_EQ(1, type("\r"));
      EXPECT_EQ(c.echo, captured());
      // Echoing does not consume the key, so it has to be taken out before the next case.
      drain();
    }
}

TEST_F(Log_object_test, ReadStopsAtMaxOrAtTheEndOfTheRing)
{
  ASSERT_EQ(1, type("abc"));
  EXPECT_EQ(std::make_pair(Mword(2), std::string("ab")), read(2));
  // One byte was left, and the top bit tells the reader that nothing follows it.
  EXPECT_EQ(std::make_pair(Mword(0x80000001), std::string("c")), read(10));
  EXPECT_EQ(std::make_pair(Mword(0x80000000), std::string()), read(10));

  // At most 248 bytes in one read.
  ASSERT_EQ(1, type(std::string(250, 'q')));
  EXPECT_EQ(248u, read(0xffff).first);
  EXPECT_EQ(0x80000002u, read(0xffff).first);
}

// Readers on two CPUs: every typed byte reaches exactly one of them.
TEST_F(Log_object_test, ConcurrentReadersNeitherLoseNorDuplicateAByte)
{
  // With no input flags set, the bytes come back unchanged.
  set_attr(0, 0x4, 0);
  std::string line;
  while (line.size() < Vkey::Ring_size - 1)
    line += char('!' + line.size() % 90);
  // How the bytes split between the readers varies, so only the sorted contents can be compared.
  std::string const sorted_line = [&] { std::string l = line; std::sort(l.begin(), l.end()); return l; }();
  bool const irqs = Proc::interrupts();

  for (unsigned round = 0; round < 200; ++round)
    {
      ASSERT_EQ(1, type(line));
      std::atomic<bool> go{ false };
      std::string got[2];
      auto reader = [&](unsigned i) {
        // Each reader needs its own UTCB, since the answer is written into it.
        Qk::Utcb u{};
        while (!go.load())
          ;
        Mword mr0;
        do
          {
            // Reads a single byte per call to make the readers alternate often. The word is set
            // again each time because the answer replaced it.
            u.mr[0] = Mword(1) << 16 | 1;
            (void)Vlog::vlog()->handle_op(1, qk_msgtag_t(-13, 1, 0, 0), &u, &u, true);
            mr0 = u.mr[0];
            got[i].append(reinterpret_cast<char const *>(&u.mr[1]), mr0 & 0xffff);
          }
        while (!(mr0 & 0x80000000));
      };
      std::thread a(reader, 0), b(reader, 1);
      go = true;
      a.join();
      b.join();
      std::string all = got[0] + got[1];
      std::sort(all.begin(), all.end());
      ASSERT_EQ(sorted_line, all) << "round " << round;
    }
  if (irqs)
    Proc::sti();
}

TEST_F(Log_object_test, ReadAppliesTheInputBits)
{
  struct Case
  {
    // 0x40 turns a newline into a carriage return first; then 0x80 drops carriage returns or 0x100
    // makes them newlines. Hence 0xc0 leaves only "a", while 0x140 gives newlines throughout.
    Mword iflags;
    char const *got;
  };
  // Typed: a, carriage return, line feed (stored as carriage return), and
  // key 0x10a, whose low byte puts a newline into the ring.
  Case const cases[] = {
    { 0x100, "a\n\n\n" },
    { 0, "a\r\r\n" },
    { 0x80, "a\n" },
    { 0x40, "a\r\r\r" },
    { 0x140, "a\n\n\n" },
    { 0xc0, "a" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.iflags);
      set_attr(c.iflags, 0x4, 0);
      ASSERT_EQ(1, type({ 'a', '\r', '\n', 0x10a }));
      EXPECT_EQ(c.got, read(100).second);
    }
}

TEST_F(Log_object_test, ReadNeedsAReceivePhaseAndTheWriteRight)
{
  ASSERT_EQ(1, type("ab"));
  // Without a receive phase the call succeeds but takes no byte, as the drain at the end confirms.
  EXPECT_EQ(0u, call(-13, 1, { 10 << 16 | 1 }, false));
  // Rights of 2 are refused, while 3 and, in the concurrent test, 1 are enough: bit 0 decides.
  EXPECT_EQ(err(-1), call(-13, 1, { 10 << 16 | 1 }, true, 2));
  EXPECT_EQ("ab", drain());
}

TEST_F(Log_object_test, InterruptControllerAnswers)
{
  ASSERT_EQ(qk_msgtag_t(0, 3, 0, 0).raw, call(-1, 1, { 2 }));
  EXPECT_EQ(0u, utcb.mr[0]);
  EXPECT_EQ(1u, utcb.mr[1]);
  EXPECT_EQ(0u, utcb.mr[2]);

  struct Case
  {
    int label;
    unsigned words;
    Mword op, mr1, answer;
  };
  // The length is judged by the announced word count: operation 3 gives -38 with four words but
  // -1001 with three.
  Case const cases[] = {
    { -1, 4, 3, 0, err(-38) },    // no MSIs
    { -1, 3, 3, 0, err(-1001) },
    { -1, 0, 2, 0, err(-1001) },
    { -1, 1, 0, 0, err(-1001) },  // bind with one word
    { -1, 2, 0, 0, err(-1001) },  // bind without an item
    { -1, 2, 1, 0, err(-1001) },  // unbind without an item
    { -1, 2, 6, 0, err(-1001) },
    { -1, 3, 6, 1, err(-22) },    // there is only pin 0
    { -1, 3, 6, 0, 0 },
    { -1, 2, 4, 0, Schedule },
    { -1, 1, 5, 0, Schedule },
    { -1, 1, 7, 0, err(-38) },
    { -5, 1, 0, 0, err(-39) },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.label << " " << c.words << " " << c.op);
      EXPECT_EQ(c.answer, call(c.label, c.words, { c.op, c.mr1, 0 }));
    }
  EXPECT_EQ(nullptr, Vlog::vlog()->pin_irq());
}

TEST_F(Log_object_test, DeletingPrintsAWarningAndFreesNothing)
{
  testing::internal::CaptureStdout();
  delete Vlog::vlog();
  EXPECT_EQ("WARNING: tried to delete kernel Vlog object.\n", captured());
  // The object still answers requests after the delete.
  EXPECT_EQ(0u, call(-13, 4, { 2, 0x100, 0, 0x8 }));
}

} // namespace
