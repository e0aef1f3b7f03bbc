/*
 * Keeps the lists of command categories and modules and looks commands up by key or name.
 * Constructors link the objects in, so find_cmd and complete see only modules already built. A
 * lookup walks the module list and asks each table through has_cmd, which leaves the comparison to
 * match_name.
 */
#include "kmon_cmd.h"

#include "kmon_term.h"
#include "kstring.h"

Kmon_category *Kmon_category::_first;
Kmon_module *Kmon_module::_list;

Kmon_category::Kmon_category(char const *name, char const *description, int order)
: name(name), description(description), order(order)
{
  Kmon_category **p = &_first;
  // Stops at the first order that is not smaller, so a new category goes in front of older ones
  // with an equal order.
  while (*p && (*p)->order < order)
    p = &(*p)->next;
  next = *p;
  *p = this;
}

Kmon_category::~Kmon_category()
{
  for (Kmon_category **p = &_first; *p; p = &(*p)->next)
    if (*p == this)
      {
        *p = next;
        return;
      }
}

Kmon_category *Kmon_category::find(char const *name, bool fallback)
{
  for (Kmon_category *c = _first; c; c = c->next)
    if (!strcmp(c->name, name))
      return c;
  // The second search has no fallback, so a missing MISC yields null instead of endless recursion.
  return fallback ? find("MISC", false) : nullptr;
}

// New modules go to the front, so find_cmd meets the latest one first when two share a key. _pprev
// points at whichever pointer leads here, which lets the destructor unlink without a search.
Kmon_module::Kmon_module(char const *category)
: _next(_list), _pprev(&_list), _category(Kmon_category::find(category, true))
{
  if (_list)
    _list->_pprev = &_next;
  _list = this;
}

Kmon_module::~Kmon_module()
{
  *_pprev = _next;
  if (_next)
    _next->_pprev = _pprev;
}

bool Kmon::match_name(char const *name, char const *input, bool exact)
{
  if (!name || !*name || !input)
    return false;
  while (*name && *input && *input != ' ')
    if (*name++ != *input++)
      return false;
  bool const input_end = !*input || *input == ' ';
  if (!*name && input_end)
    return true;
  // An empty input counts as a prefix of every name; one ending in a blank does not.
  return !exact && *name && !*input;
}

Kmon_cmd const *Kmon_module::has_cmd(char const *input, bool use_short, bool exact) const
{
  Kmon_cmd const *const c = cmds();
  for (int i = 0; i < num_cmds(); ++i)
    {
      if (use_short ? Kmon::match_name(c[i].short_key, input, true)
                    : Kmon::match_name(c[i].long_name, input, exact))
        return &c[i];
    }
  return nullptr;
}

Kmon_module::Found Kmon_module::find_cmd(char const *input, bool use_short)
{
  for (Kmon_module *m = _list; m; m = m->_next)
    if (Kmon_cmd const *c = m->has_cmd(input, use_short, true))
      return { m, c };
  return { nullptr, nullptr };
}

unsigned Kmon_module::complete(char const *prefix)
{
  char const *shared = nullptr;
  unsigned len = 0;
  for (Kmon_module *m = _list; m; m = m->_next)
    {
      Kmon_cmd const *const c = m->cmds();
      for (int i = 0; i < m->num_cmds(); ++i)
        {
          if (!Kmon::match_name(c[i].long_name, prefix, false))
            continue;
          Kmon::printf("%s %s\n", c[i].long_name, c[i].format);
          if (!shared)
            {
              shared = c[i].long_name;
              len = strlen(shared);
              continue;
            }
          unsigned n = 0;
          while (n < len && shared[n] == c[i].long_name[n])
            ++n;
          // The shared length can only shrink: "bp" followed by "bl" takes it from 2 to 1.
          len = n;
        }
    }
  return len;
}
