#pragma once
// Extended regular expressions (alternation, groups, the repetitions
// * + ? {m,n}, bracket expressions with ranges and character classes,
// anchors) for the debugger's filters: compile, execute, free.
//
// A compiled expression lives in one record of a small static pool, so
// that no pattern costs more than a record and nothing needs a heap.
// Compiling and matching work on bounded arrays with explicit stacks:
// no pattern can recurse deeper than Max_depth, grow the automaton past
// Max_insns or take longer than text length x automaton size to match.
// Only the debugger uses them, with the other CPUs stopped: the pool has
// no lock.

#include <stddef.h>

class Kregex
{
public:
  enum Err : int
  {
    Ok = 0,
    No_match,
    Bad_class,     // unknown [:name:]
    Bad_collate,   // [.x.] or [=x=] naming more than one character
    Bad_escape,    // a trailing backslash
    Bad_bracket,   // "[" without its "]"
    Bad_paren,     // "(" without its ")"
    Bad_brace,     // "{" without its "}"
    Bad_interval,  // "{...}" not m, m, or m,n with m <= n <= Dup_max
    Bad_range,     // a range whose end lies before its start
    Bad_repeat,    // a repetition with nothing before it
    No_space,      // too big or too deeply nested, or no record free
  };

  // Offsets of a match: [start, end).
  struct Match
  {
    size_t start;
    size_t end;
  };

  static constexpr unsigned Max_insns = 128;
  static constexpr unsigned Max_classes = 8;
  static constexpr unsigned Max_nodes = 128;
  static constexpr unsigned Max_depth = 8;
  static constexpr unsigned Dup_max = 255;
  static constexpr unsigned Records = 4;

  Kregex() = default;
  Kregex(Kregex const &) = delete;
  Kregex &operator=(Kregex const &) = delete;
  ~Kregex() { free(); }

  // Frees what was compiled before, then compiles pattern.
  [[nodiscard]] Err compile(char const *pattern);
  // The leftmost match, the longest of those that start there; m may be
  // null. No_match when nothing is compiled.
  [[nodiscard]] Err exec(char const *text, Match *m) const;
  void free();
  [[nodiscard]] bool compiled() const { return _prog; }

  struct Prog;

private:
  Prog *_prog = nullptr;
};
