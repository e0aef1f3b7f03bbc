/*
 * Splits a boot command line into words and applies the leading options. parse() drops the first
 * word, passes long options to a table of handlers that fill in Options, and returns the rest of
 * the line from the first word that is no option. Words point into the line and are not copied, so
 * it must outlive them. Unknown options only cause a warning.
 */
#include "cmdline.h"

#include <string.h>

#include "debug.h"

namespace Kado::Cmdline {

bool Word::equals(char const *s) const
{ return strlen(s) == len && !memcmp(ptr, s, len); }

namespace {

[[nodiscard]] bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr char const Empty[] = "";

}

// Quotes count only at the start of a word and are left out of it: 'a b' c gives a b. An unclosed
// quote yields an empty word and an empty rest, which ends the parsing.
Split next_cmdline_word(char const *line)
{
  while (is_space(*line))
    ++line;
  if (*line == '\'' || *line == '"')
    {
      char const q = *line++;
      char const *end = strchr(line, q);
      if (!end)
        return { { Empty, 0 }, Empty };
      return { { line, size_t(end - line) }, end + 1 };
    }
  char const *end = line;
  while (*end && !is_space(*end))
    ++end;
  // One blank is skipped, but never the terminator, so a further call finds an empty word instead
  // of reading past the end.
  return { { line, size_t(end - line) }, *end ? end + 1 : end };
}

Flag_name const debug_names[12] = {
  { "info", Dbg::Info }, { "nfo", Dbg::Info }, { "warn", Dbg::Warn }, { "boot", Dbg::Boot },
  { "server", Dbg::Server }, { "svr", Dbg::Server }, { "exceptions", Dbg::Exceptions },
  { "exc", Dbg::Exceptions }, { "loader", Dbg::Loader }, { "ldr", Dbg::Loader },
  { "ns", Dbg::Name_space }, { "all", Dbg::All },
};

Flag_name const loader_names[5] = {
  { "pre_alloc", 1 }, { "eager_map", 1 }, { "all_segs_cow", 2 }, { "pinned_segs", 4 },
  { "exit", 0x10 },
};

unsigned long parse_flag_words(Word value, Flag_name const *table, size_t n, char const *option)
{
  // Names may be joined by a comma, a bar or a plus, and empty pieces are ignored:
  // "pre_alloc,,exit" with the loader table gives 1 | 0x10 = 0x11.
  unsigned long bits = 0;
  char const *p = value.ptr;
  char const *const end = value.ptr + value.len;
  while (p < end)
    {
      char const *e = p;
      while (e < end && *e != ',' && *e != '|' && *e != '+')
        ++e;
      Word piece{ p, size_t(e - p) };
      if (piece.len)
        {
          size_t i = 0;
          while (i < n && !piece.equals(table[i].name))
            ++i;
          if (i < n)
            bits |= table[i].bits;
          else
            warn.printf("ignore unknown argument for %.*s: '%.*s'\n", int(strlen(option)), option,
                        int(piece.len), piece.ptr);
        }
      p = e + 1;
    }
  return bits;
}

namespace {

struct Long_option
{
  char const *name;
  void (*apply)(Word value, Options &o);
};

// The equals sign is part of the name, so "--init" without one is reported as unknown.
constexpr Long_option Long_options[] = {
  { "--debug=", [](Word v, Options &o) {
      *o.debug_mask = parse_flag_words(v, debug_names, 12, "--debug"); } },
  { "--init=", [](Word v, Options &o) { o.init = v; } },
  { "--vexa-dbg=", [](Word v, Options &o) {
      o.program_flags = parse_flag_words(v, debug_names, 12, "--vexa-dbg"); } },
  { "--ldr-flags=", [](Word v, Options &o) {
      o.loader_flags = parse_flag_words(v, loader_names, 5, "--ldr-flags"); } },
};

void long_option(Word w, Options &o)
{
  for (Long_option const &opt : Long_options)
    {
      size_t n = strlen(opt.name);
      if (w.len >= n && !memcmp(w.ptr, opt.name, n))
        {
          opt.apply({ w.ptr + n, w.len - n }, o);
          return;
        }
    }
  warn.printf("unknown command-line option '%.*s'\n", int(w.len), w.ptr);
}

}

Word parse(char const *line, Options &o)
{
  Split s = next_cmdline_word(line);
  for (;;)
    {
      s = next_cmdline_word(s.rest);
      Word const w = s.word;
      if (!w.len)
        return { Empty, 0 };
      // Everything from here on is returned, not this word alone: "kado --debug=warn rom/a -x"
      // gives "rom/a -x".
      if (w.ptr[0] != '-')
        return { w.ptr, strlen(w.ptr) };
      // Tested before the long options, which would report it as unknown.
      if (w.equals("--"))
        {
          // The rest of the line after "--", from its next word on.
          char const *r = s.rest;
          while (is_space(*r))
            ++r;
          return { r, strlen(r) };
        }
      if (w.len == 1)
        warn.printf("empty command-line option '%.*s'\n", int(w.len), w.ptr);
      else if (w.ptr[1] == '-')
        long_option(w, o);
      else
        for (size_t i = 1; i < w.len && w.ptr[i]; ++i)
          warn.printf("unknown command-line option '%c'\n", w.ptr[i]);
    }
}

}
