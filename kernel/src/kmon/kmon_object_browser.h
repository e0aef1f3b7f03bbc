#pragma once
// The kernel-object browser: "K" shows one object, "Q" browses all, and the object
// handlers registered here describe objects and serve the debugger
// object's object operations.

#include "kmon_cmd.h"
#include "kmon_kobject_handler.h"

class Kmon_object_browser final : public Kmon_table_module<2>
{
public:
  Kmon_object_browser();

  int action(int id, void *&args, char const *&fmt, int &pending) override;

  static void register_handler(Kmon_kobject_handler *h);
  [[nodiscard]] static Kmon_kobject_handler *find_handler(Kobject *o);
  // The typed handler's detail view; 1 when there is none.
  static int show(Kobject *o, int level);
  // The typed handler, then the generic ones, until one takes it; -38
  // when none does, -22 for no object.
  static void invoke_handlers(Kobject *o, qk_msgtag_t *tag, Qk::Utcb *utcb);
  static void describe(String_buffer *line, String_buffer *info, bool compact, Kobject *o);
  [[nodiscard]] static char const *type_name(Kobject *o);

private:
  struct Handler_list
  {
    Kmon_kobject_handler *first = nullptr;
    Kmon_kobject_handler **tail = &first;
  };
  static Handler_list _typed, _generic;
  static Address _addr;
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "K", "kobj", "%p", "K<kobj_ptr>\tshow information for kernel object", &_addr },
    { 1, "Q", "listkobj", "", "Q\tshow information for kernel objects", nullptr },
  };
};
