#pragma once
// What an object type contributes to the debugger: its detail view, its
// part of the one-line description, its link target, its keys and the
// user-level object operations of the debugger object.

#include "qk/msgtag.h"
#include "string_buffer.h"
#include "types.h"

class Kobject;
class Kobject_typeinfo;
namespace Qk { struct Utcb; }

class Kmon_kobject_handler
{
public:
  // type null: a generic handler that sees every object.
  explicit Kmon_kobject_handler(Kobject_typeinfo const *type) : type(type) {}
  Kmon_kobject_handler(Kmon_kobject_handler const &) = delete;
  Kmon_kobject_handler &operator=(Kmon_kobject_handler const &) = delete;

  // 0 leaves the calling view.
  virtual int show_kobject(Kobject *o, int level) = 0;
  virtual void show_kobject_short(String_buffer *, Kobject *, bool /*compact*/) {}
  virtual Kobject *follow_link(Kobject *o) { return o; }
  virtual ~Kmon_kobject_handler() = default;
  // True when the handler carried the operation out; *tag is its answer.
  virtual bool invoke(Kobject *, qk_msgtag_t *, Qk::Utcb *) { return false; }
  virtual int handle_key(Kobject *, int) { return 0; }
  virtual char const *key_help(Kobject *) { return nullptr; }
  virtual Kobject *parent(Kobject *) { return nullptr; }

  Kmon_kobject_handler *next = nullptr;
  Kobject_typeinfo const *const type;
};
