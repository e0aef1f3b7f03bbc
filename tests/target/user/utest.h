#pragma once
// Test cases of the programs that run on the kernel: each prints one line
// "UTEST: <name>: ok" or "UTEST: <name>: FAIL <detail>" on the log object,
// and the program ends with a summary line.

#include <stddef.h>
#include <stdint.h>

namespace Utest {

struct Hex { uint32_t v; };
[[nodiscard]] inline Hex hex(uint32_t v) { return {v}; }

// A line of text being built, cut off at its capacity.
class Text
{
public:
  Text &operator<<(char const *s);
  Text &operator<<(Hex h);
  Text &operator<<(long v);
  Text &operator<<(unsigned long v);
  Text &operator<<(int v) { return *this << static_cast<long>(v); }
  Text &operator<<(unsigned v) { return *this << static_cast<unsigned long>(v); }
  Text &operator<<(Text const &t);

  [[nodiscard]] char const *data() const { return _buf; }
  [[nodiscard]] size_t size() const { return _len; }

private:
  void put(char c);

  static constexpr size_t Capacity = 192;
  char _buf[Capacity];
  size_t _len = 0;
};

// Writes the text and a line end to the console.
void print_line(Text const &t);

// One test case: keeps the first failure.
class Case
{
public:
  // Answers whether got equals want; records a failure otherwise.
  bool expect_eq(char const *what, uint32_t got, uint32_t want);
  bool expect(char const *what, bool cond);
  // A failure with a detail of the caller's own.
  Text &fail();

  [[nodiscard]] bool failed() const { return _failed; }
  [[nodiscard]] Text const &detail() const { return _detail; }

private:
  bool _failed = false;
  Text _detail;
  Text _ignored;
};

void run(char const *name, void (*test)(Case &), char const *tag = "UTEST");

// "<tag>: <program>: done, <n> ok, <m> failed"
void summary(char const *program, char const *tag = "UTEST");

} // namespace Utest
