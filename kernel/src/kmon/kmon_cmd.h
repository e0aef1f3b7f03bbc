#pragma once
// Debugger commands: every command belongs to a module, a static object
// that registers itself under a category and offers a table of records.

#include <new>

#include "types.h"

// One command of a module.
struct Kmon_cmd
{
  int id;                 // handed to the module's action
  char const *short_key;  // one key, or "" / null: no key
  char const *long_name;  // null: a key-only alias
  char const *format;     // argument format, "" for none
  char const *help;       // "syntax\ttext" lines; null hides the command
  void *argbuf;           // where the parsed arguments go
};

class Kmon_category
{
public:
  Kmon_category(char const *name, char const *description, int order);
  // Unlinks the category (the kernel's live for the whole run).
  ~Kmon_category();
  Kmon_category(Kmon_category const &) = delete;
  Kmon_category &operator=(Kmon_category const &) = delete;

  // Exact name match; not found: MISC when `fallback`, else null.
  [[nodiscard]] static Kmon_category *find(char const *name, bool fallback);
  [[nodiscard]] static Kmon_category *first() { return _first; }

  Kmon_category *next = nullptr;
  char const *const name;
  char const *const description;
  int const order;

private:
  static Kmon_category *_first;
};

class Kmon_module
{
public:
  // What an action tells the argument parser.
  enum Result : int
  {
    Done = 0,
    Leave = 1,
    Stay = 2,
    Abort = 3,
    More_input = 4,       // new format and buffer, pending key dropped
    More_input_keep = 5,  // the same, pending key kept
  };

  struct Found
  {
    Kmon_module *module;
    Kmon_cmd const *cmd;
  };

  explicit Kmon_module(char const *category);
  virtual ~Kmon_module();
  Kmon_module(Kmon_module const &) = delete;
  Kmon_module &operator=(Kmon_module const &) = delete;

  // args and fmt come in as the buffer and format just parsed; with
  // More_input they go out as the next ones. pending is the key the
  // argument reader returns first (-1: none).
  virtual int action(int id, void *&args, char const *&fmt, int &pending) = 0;
  [[nodiscard]] virtual int num_cmds() const = 0;
  [[nodiscard]] virtual Kmon_cmd const *cmds() const = 0;

  // First record of the module list whose key (short) or long name matches
  // input exactly; {null, null} when none does.
  [[nodiscard]] static Found find_cmd(char const *input, bool use_short);
  [[nodiscard]] Kmon_cmd const *has_cmd(char const *input, bool use_short, bool exact) const;
  // Prints "long format" of every long name that starts with prefix; the
  // length all printed names share.
  static unsigned complete(char const *prefix);

  [[nodiscard]] static Kmon_module *first() { return _list; }
  [[nodiscard]] Kmon_module *next() const { return _next; }
  [[nodiscard]] Kmon_category *category() const { return _category; }

private:
  Kmon_module *_next;
  Kmon_module **_pprev;
  Kmon_category *_category;
  static Kmon_module *_list;
};

// A module with a fixed table of records.
template<int N>
class Kmon_table_module : public Kmon_module
{
public:
  Kmon_table_module(char const *category, Kmon_cmd const (&cmds)[N])
  : Kmon_module(category), _cmds(cmds)
  {}

  [[nodiscard]] int num_cmds() const override { return N; }
  [[nodiscard]] Kmon_cmd const *cmds() const override { return _cmds; }

private:
  Kmon_cmd const *_cmds;
};

// Builds a static object of type T in storage that needs no destructor:
// modules live for the whole run.
template<typename T>
void kmon_construct_static()
{
  alignas(T) static unsigned char storage[sizeof(T)];
  new (storage) T();
}

namespace Kmon {
// input names `name`: character by character up to the end of the name or
// a NUL or blank in the input; a prefix of the name only when !exact.
[[nodiscard]] bool match_name(char const *name, char const *input, bool exact);
}
