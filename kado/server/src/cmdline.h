#pragma once
// The root task's command line: options for itself, then the init
// program's arguments.

#include <stddef.h>

namespace Kado::Cmdline {

struct Word
{
  char const *ptr;
  size_t len;

  [[nodiscard]] bool equals(char const *s) const;
};

struct Split
{
  Word word;
  char const *rest;
};

// The next word of `line` and what follows it: white space skipped, a word
// in ' or " quotes up to the equal quote (quotes excluded). A missing
// closing quote gives an empty word and an empty rest.
[[nodiscard]] Split next_cmdline_word(char const *line);

struct Flag_name
{
  char const *name;
  unsigned long bits;
};

extern Flag_name const debug_names[12];
extern Flag_name const loader_names[5];

// The OR of the table's bits for the pieces of `value` between ',', '|' and
// '+'; unknown pieces are warned about under the option's name.
[[nodiscard]] unsigned long parse_flag_words(Word value, Flag_name const *table, size_t n,
                                             char const *option);

struct Options
{
  // Takes effect at once: later warnings of the same line follow it.
  unsigned long *debug_mask;
  Word init;
  unsigned long program_flags;
  unsigned long loader_flags;
};

// Applies the options of the whole line to `o` (the first word, the
// program's name, is skipped): the arguments for the init program.
[[nodiscard]] Word parse(char const *line, Options &o);

}
