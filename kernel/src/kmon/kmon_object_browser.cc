/*
 * Keeps two lists of object handlers and uses them to describe kernel objects to the user and to
 * answer debugger requests about them. A handler with a type serves the objects that cast to it,
 * and the first match wins; a handler without a type is asked for every object. Descriptions run
 * the generic handlers and then the typed one, while requests go to the typed one first. The list
 * view walks the object registry and describes its entries through the same path as the
 * single-object command. The constructors at the end fill both lists.
 */
#include "kmon_object_browser.h"

#include "factory.h"
#include "icu.h"
#include "init_prio.h"
#include "ipc_gate.h"
#include "kmem_alloc.h"
#include "kmon_kobject.h"
#include "kmon_input.h"
#include "kmon_kobject_names.h"
#include "kmon_list.h"
#include "irq.h"
#include "kmon_term.h"
#include "kobject.h"
#include "kobject_helper.h"
#include "ksemaphore.h"
#include "kstring.h"
#include "log_object.h"
#include "panic.h"
#include "qk/err.h"
#include "qk/kmon.h"
#include "qk/utcb.h"
#include "scheduler.h"
#include "task.h"
#include "thread.h"
#include "thread_object.h"

// Both lists are constant-initialised with tail pointing at their own first, so the constructors
// below can append to them whatever the order of dynamic initialisation. A Handler_list must not
// be copied: the copy's tail would still point into the source.
Kmon_object_browser::Handler_list Kmon_object_browser::_typed, Kmon_object_browser::_generic;
Address Kmon_object_browser::_addr;

namespace {

// Debug ids of objects, for every object.
class Generic_handler final : public Kmon_kobject_handler
{
public:
  Generic_handler() : Kmon_kobject_handler(nullptr) {}

  int show_kobject(Kobject *, int) override { return 0; }

  // The one-word answer overwrites the opcode in mr[0]. A refused opcode leaves tag and registers
  // untouched, which invoke_handlers relies on when it offers the same message to the next
  // handler.
  bool invoke(Kobject *o, qk_msgtag_t *tag, Qk::Utcb *u) override
  {
    switch (u->mr[0])
      {
      case Qk::Kmon_protocol::Op_get_dbg_id:
        u->mr[0] = o->dbg_id();
        break;
      case Qk::Kmon_protocol::Op_address_to_id:
        u->mr[0] = Kobject_registry::address_to_id(u->mr[1]);
        break;
      default:
        return false;
      }
    *tag = qk_msgtag_t(0, 1, 0, 0);
    return true;
  }
};

// Object names: set by a program, shown in descriptions.
class Names_handler final : public Kmon_kobject_handler
{
public:
  Names_handler() : Kmon_kobject_handler(nullptr) {}

  int show_kobject(Kobject *, int) override { return 1; }

  void show_kobject_short(String_buffer *b, Kobject *o, bool compact) override
  {
    // Objects without a name add no text. The precision of 16 limits what is read from the name as
    // well as what is printed; the width of 16 pads short names so that the long form keeps its
    // columns.
    if (Kmon_kobject_names const *n = Kmon_kobject_names::find(o))
      b->printf(" {%-*.*s}", compact ? 0 : 16, 16, n->name());
  }

  bool invoke(Kobject *o, qk_msgtag_t *tag, Qk::Utcb *u) override
  {
    unsigned const words = tag->words();
    switch (u->mr[0])
      {
      case Qk::Kmon_protocol::Op_set_name:
        {
          // The first word is the opcode and the rest is the name: 5 words of 4 bytes give (5 - 1)
          // * 4 = 16 bytes. The test keeps a word count of 0 from wrapping round.
          size_t const len = words > 1 ? (words - 1) * sizeof(Mword) : 0;
          bool const ok = Kmon_kobject_names::set_name(
            o, reinterpret_cast<char const *>(&u->mr[1]), len);
          *tag = ok ? qk_msgtag_t() : error_tag(Qk::QK_ENOMEM);
          return true;
        }
      case Qk::Kmon_protocol::Op_get_name:
        {
          // The object asked about comes from the id in mr[1]; o plays no part here. An unknown id
          // and an object without a name both answer QK_ENOENT.
          Kobject_registry const *const t = Kobject_registry::find_by_id(u->mr[1]);
          Kmon_kobject_names const *const n = t ? Kmon_kobject_names::find(t) : nullptr;
          if (!n)
            {
              *tag = error_tag(Qk::QK_ENOENT);
              return true;
            }
          // The copy starts at mr[0] and overwrites the opcode, which has been used by now. mr[4]
          // is cleared afterwards, so the fifth word of the reply is zero whatever the name holds.
          memcpy(&u->mr[0], n->name(), Kmon_kobject_names::Max_name);
          u->mr[4] = 0;
          *tag = qk_msgtag_t(0, 5, 0, 0);
          return true;
        }
      default:
        return false;
      }
  }
};

// Quota use and limit of a factory.
class Factory_handler final : public Kmon_kobject_handler
{
public:
  Factory_handler() : Kmon_kobject_handler(&Factory::typeinfo) {}
  int show_kobject(Kobject *, int) override { return 1; }
  void show_kobject_short(String_buffer *b, Kobject *o, bool) override
  {
    auto *const f = static_cast<Factory *>(Kobject_typeinfo::cast(o, &Factory::typeinfo));
    // Bit 31 of current() is masked out, so 0x80001000 is shown as c=4096. The cast above succeeds
    // because find_handler has already tested the same type.
    b->printf(" c=%lu l=%lu", static_cast<unsigned long>(f->current() & ~(Mword(1) << 31)),
              static_cast<unsigned long>(f->limit()));
  }
};

// A gate's label and the thread bound to it, which Tab follows.
class Gate_handler final : public Kmon_kobject_handler
{
public:
  Gate_handler() : Kmon_kobject_handler(&Ipc_gate::typeinfo) {}
  int show_kobject(Kobject *, int) override { return 1; }
  void show_kobject_short(String_buffer *b, Kobject *o, bool) override
  {
    Ipc_gate const *const g = gate(o);
    Thread_object const *const t = g->thread();
    // A label with either of its two low bits set is printed in bold cyan: 0x1002 is, 0x1004 is
    // not. D=0 means that no thread is bound.
    b->printf(" L=%s%08lx\e[0m D=%lx", (g->label() & 3) ? "\e[36;1m" : "",
              static_cast<unsigned long>(g->label()),
              static_cast<unsigned long>(t ? t->dbg_id() : 0));
  }
  // Returning o itself stands for "no link", so the result is not null for a gate without a
  // thread.
  Kobject *follow_link(Kobject *o) override
  {
    Thread_object *const t = gate(o)->thread();
    return t ? static_cast<Kobject *>(t) : o;
  }

private:
  static Ipc_gate *gate(Kobject *o)
  { return static_cast<Ipc_gate *>(Kobject_typeinfo::cast(o, &Ipc_gate::typeinfo)); }
};

// An IRQ's pin and chip; a sender's label, target and queue, a
// semaphore's count.
class Irq_handler final : public Kmon_kobject_handler
{
public:
  Irq_handler() : Kmon_kobject_handler(&Irq::typeinfo) {}
  int show_kobject(Kobject *, int) override { return 1; }
  void show_kobject_short(String_buffer *b, Kobject *o, bool) override
  {
    auto *const irq = static_cast<Irq *>(Kobject_typeinfo::cast(o, &Irq::typeinfo));
    b->printf(" I=%3lx %s F=%x", static_cast<unsigned long>(irq->pin()),
              irq->chip() ? irq->chip()->chip_type() : "", irq->unmasked() ? 1u : 0u);
    // A second cast tells senders and semaphores apart; an Irq that is neither keeps just the
    // common part of the line.
    if (auto *const s = static_cast<Irq_sender *>(Kobject_typeinfo::cast(o, &Irq_sender::typeinfo)))
      {
        Thread const *const t = target(s);
        b->printf(" L=%lx T=%lx Q=%d", static_cast<unsigned long>(s->label()),
                  static_cast<unsigned long>(t ? t->dbg_id() : 0), int(s->queued()));
      }
    else if (auto *const m = static_cast<Semaphore *>(Kobject_typeinfo::cast(o, &Semaphore::typeinfo)))
      b->printf(" Q=%ld", static_cast<long>(m->count()));
  }
  Kobject *follow_link(Kobject *o) override
  {
    // A semaphore fails this cast and, like a sender without a bound thread, leads back to itself.
    auto *const s = static_cast<Irq_sender *>(Kobject_typeinfo::cast(o, &Irq_sender::typeinfo));
    Thread *const t = s ? target(s) : nullptr;
    return t ? static_cast<Kobject *>(t) : o;
  }

private:
  static Thread *target(Irq_sender const *s)
  {
    Irq_thread *const t = s->bound();
    return t ? static_cast<Thread *>(t) : nullptr;
  }
};

template<typename T>
bool is(Kobject *o)
{
  // The cast result serves as a truth value: null means that o is not a T.
  return Kobject_typeinfo::cast(o, &T::typeinfo);
}

} // namespace

Kmon_object_browser::Kmon_object_browser() : Kmon_table_module("INFO", Cmds) {}

// Appends through the tail pointer, so handlers are asked in the order of their registration. h is
// linked in place, not copied: it has to stay alive as long as the list, and it may be registered
// once only, since a second call would relink it and spoil the list.
void Kmon_object_browser::register_handler(Kmon_kobject_handler *h)
{
  Handler_list &l = h->type ? _typed : _generic;
  h->next = nullptr;
  *l.tail = h;
  l.tail = &h->next;
}

// The first match wins, so a handler for a derived type has to be registered before one for its
// base.
Kmon_kobject_handler *Kmon_object_browser::find_handler(Kobject *o)
{
  for (Kmon_kobject_handler *h = _typed.first; h; h = h->next)
    if (Kobject_typeinfo::cast(o, h->type))
      return h;
  return nullptr;
}

int Kmon_object_browser::show(Kobject *o, int level)
{
  Kmon_kobject_handler *const h = find_handler(o);
  return h ? h->show_kobject(o, level) : 1;
}

void Kmon_object_browser::invoke_handlers(Kobject *o, qk_msgtag_t *tag, Qk::Utcb *utcb)
{
  if (!o)
    {
      *tag = error_tag(Qk::QK_EINVAL);
      return;
    }
  // A typed handler that returns false passes the request on, so typed objects still answer
  // generic operations such as Op_get_dbg_id.
  if (Kmon_kobject_handler *const h = find_handler(o); h && h->invoke(o, tag, utcb))
    return;
  for (Kmon_kobject_handler *h = _generic.first; h; h = h->next)
    if (h->invoke(o, tag, utcb))
      return;
  *tag = error_tag(Qk::QK_ENOSYS);
}

// The first hit names the object, so a type that also casts to a later entry keeps the earlier
// name. The colour sequences are part of the returned text.
char const *Kmon_object_browser::type_name(Kobject *o)
{
  if (is<Vlog>(o)) return "Vlog";
  if (is<Factory>(o)) return "\e[33;1mFactory\e[m";
  if (is<Thread>(o)) return "\e[32mThread\e[m";
  if (is<Ipc_gate>(o)) return "\e[35mGate\e[m";
  if (is<Irq_sender>(o)) return "\e[37mIRQ ipc\e[m";
  if (is<Task>(o)) return "\e[31mTask\e[m";
  if (is<Icu>(o)) return "Icu/Pfc";
  if (is<Scheduler>(o)) return "\e[34mSched\e[m";
  if (is<Semaphore>(o)) return "\e[37mIRQ sem\e[m";
  if (is<Kmon_kobject>(o)) return "Kmon";
  return "no type name";
}

// Either buffer may be null, and its part is then left out. The generic handlers write before the
// typed one, which puts an object's name ahead of details such as a factory's quota.
void Kmon_object_browser::describe(String_buffer *line, String_buffer *info, bool compact,
                                   Kobject *o)
{
  if (line)
    {
      if (compact)
        line->printf("%lx %lx [%-*s]", static_cast<unsigned long>(o->dbg_id()),
                     reinterpret_cast<unsigned long>(o), 0, type_name(o));
      else
        line->printf("%8lx %08lx [%-*s]", static_cast<unsigned long>(o->dbg_id()),
                     reinterpret_cast<unsigned long>(o), 7, type_name(o));
    }
  auto one = [&](Kmon_kobject_handler *h) {
    if (line)
      h->show_kobject_short(line, o, compact);
    if (info)
      if (char const *const k = h->key_help(o))
        info->printf(" %s", k);
  };
  for (Kmon_kobject_handler *h = _generic.first; h; h = h->next)
    one(h);
  if (Kmon_kobject_handler *const h = find_handler(o))
    one(h);
}

namespace {

// A view of the object list: its name and which objects it shows.
struct View
{
  char const *name;
  // Null shows every object.
  bool (*shows)(Kobject *o);
};

bool is_task_or_thread(Kobject *o) { return is<Task>(o) || is<Thread>(o); }

View const Views[] = {
  { "[ALL]", nullptr },
  { "[Tasks + Threads]", is_task_or_thread },
  { "[IRQs]", is<Irq> },
};

// The registry's objects as a list, in the current view.
class Kmon_kobject_list final : public Kmon_list
{
public:
  [[nodiscard]] char const *mode_str() const override { return Views[_view].name; }
  // Wraps round: with three views, 2 leads to (2 + 1) % 3 = 0.
  void next_mode() override { _view = (_view + 1) % (sizeof(Views) / sizeof(Views[0])); }
  [[nodiscard]] Item first_item() override { return get_valid(Kobject_registry::first()); }
  bool show_item(String_buffer *line, String_buffer *info, Item item) override
  {
    Kmon_object_browser::describe(line, info, false, object(item));
    return true;
  }
  [[nodiscard]] char const *header() override { return "[Objects]"; }
  // Steps to the nearest entry that the view accepts, forward for a positive dir and backward
  // otherwise. *item changes only on success; 0 means that there is nothing more in that
  // direction.
  int seek(int dir, Item *item) override
  {
    auto *const r = static_cast<Kobject_registry *>(*item);
    for (Kobject_registry *n = dir > 0 ? r->next_entry() : prev(r); n;
         n = dir > 0 ? n->next_entry() : prev(n))
      if (accepts(n))
        {
          *item = n;
          return 1;
        }
    return 0;
  }
  int enter_item(Item item) override { return Kmon_object_browser::show(object(item), 1); }
  [[nodiscard]] Item follow_link(Item item) override
  {
    Kmon_kobject_handler *const h = Kmon_object_browser::find_handler(object(item));
    // The handler answers with a Kobject, which has to go back to Kobject_registry before it
    // becomes an Item.
    return h ? static_cast<Kobject_registry *>(h->follow_link(object(item))) : item;
  }
  // Keeps the item if the view shows it and otherwise falls back to the first entry that is shown,
  // for instance when a task is current and the view changes to the IRQs. Null means that the view
  // is empty.
  [[nodiscard]] Item get_valid(Item item) override
  {
    auto *r = static_cast<Kobject_registry *>(item);
    if (r && accepts(r))
      return r;
    for (r = Kobject_registry::first(); r; r = r->next_entry())
      if (accepts(r))
        return r;
    return nullptr;
  }

private:
  // An Item holds a Kobject_registry pointer throughout. It has to regain that type before the
  // cast to Kobject, since a base and its derived object may have different addresses.
  static Kobject *object(Item item)
  { return static_cast<Kobject *>(static_cast<Kobject_registry *>(item)); }
  [[nodiscard]] bool accepts(Kobject_registry *r) const
  { return !Views[_view].shows || Views[_view].shows(static_cast<Kobject *>(r)); }
  // The registry is singly walked: the entry before r.
  static Kobject_registry *prev(Kobject_registry *r)
  {
    // Stays null when r is the first entry, which ends a backward seek.
    Kobject_registry *p = nullptr;
    for (Kobject_registry *e = Kobject_registry::first(); e && e != r; e = e->next_entry())
      p = e;
    return p;
  }

  unsigned _view = 0;
};

}

// The id comes from Cmds: 1 opens the list, while 0 looks up the address that was read into _addr.
int Kmon_object_browser::action(int id, void *&, char const *&, int &)
{
  if (id == 1)
    {
      Kmon_kobject_list list;
      list.do_list();
      return Done;
    }
  Kmon::putchar('\n');
  Kobject_registry *const r = Kobject_registry::find_by_address(_addr);
  if (!r)
    {
      Kmon::printf("Not a kobj.\n");
      return Done;
    }
  Kobject *const o = static_cast<Kobject *>(r);
  String_buf<160> line;
  describe(&line, nullptr, false, o);
  Kmon::printf("%s\n", line.text());
  if (!find_handler(o))
    Kmon::printf("Kobj w/o handler: \n");
  else
    {
      show(o, 0);
      Kmon::putchar('\n');
    }
  return Done;
}

Kobject *Kmon_object_browser::lookup(Kmon::Object_ref const &ref)
{
  // A value wider than an Mword is refused, as the cast would cut it down to some other address:
  // with 32 bits, 0x100001000 would become 0x1000.
  if (ref.kind == Kmon::Object_ref::None || ref.value > ~Mword(0))
    return nullptr;
  Kobject_registry *const r = ref.kind == Kmon::Object_ref::Address
                                ? Kobject_registry::find_by_address(Address(ref.value))
                                : Kobject_registry::find_by_id(Unsigned32(ref.value));
  return r ? static_cast<Kobject *>(r) : nullptr;
}

namespace {

// "%q": an object by debug id, or by an address inside it after "P".
int read_object(char, int *size, Kmon::Arg_cursor *cur, void *out)
{
  Kmon::Object_ref ref;
  if (Kmon::read_object_ref(cur, &ref) != Kmon_module::Done)
    return Kmon_module::Abort;
  // An object that is not found is no error here: a null pointer is stored and 0 returned, so a
  // command that takes %q has to test for null. With a null out only the size is reported.
  Kobject *const o = Kmon_object_browser::lookup(ref);
  if (out)
    memcpy(out, &o, sizeof(o));
  *size = sizeof(o);
  return 0;
}

[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_object_browser()
{
  kmon_construct_static<Kmon_object_browser>();
  (void)Kmon::register_conversion('q', read_object);
  // The handlers are built in static buffers because the lists keep bare pointers to them, and
  // placement new registers no destructor to run at exit.
  alignas(Irq_handler) static unsigned char irq[sizeof(Irq_handler)];
  Kmon_object_browser::register_handler(new (irq) Irq_handler());
  alignas(Factory_handler) static unsigned char factory[sizeof(Factory_handler)];
  Kmon_object_browser::register_handler(new (factory) Factory_handler());
  alignas(Gate_handler) static unsigned char gate[sizeof(Gate_handler)];
  Kmon_object_browser::register_handler(new (gate) Gate_handler());
  alignas(Generic_handler) static unsigned char generic[sizeof(Generic_handler)];
  Kmon_object_browser::register_handler(new (generic) Generic_handler());
}

// The name table and its handler: a default initialiser.
[[gnu::constructor]] void init_names()
{
  // A constructor without a priority runs after those that have one, so Names_handler comes behind
  // Generic_handler in the generic list.
  void *const mem = Kmem_alloc::allocator()->alloc(Kmon_kobject_names::Table_size);
  if (!mem)
    panic("No memory for thread names");
  // Cleared before init receives it, so the table starts without stale contents.
  memset(mem, 0, Kmon_kobject_names::Table_size);
  Kmon_kobject_names::init(mem);
  alignas(Names_handler) static unsigned char names[sizeof(Names_handler)];
  Kmon_object_browser::register_handler(new (names) Names_handler());
}

}
