#pragma once
// Printable names of up to 16 characters for kernel objects, kept as
// extension records of the objects in one table of records.

#include "kobject_registry.h"
#include "spin_lock.h"
#include "types.h"

class Kmon_kobject_names final : public Kobject_registry::Extension
{
public:
  static constexpr unsigned Max_name = 16;
  static constexpr unsigned Table_records = 292;
  static constexpr size_t Table_size = 8192;

  // The table lives in mem, Table_size bytes.
  static void init(void *mem);

  // o's name record, or null.
  [[nodiscard]] static Kmon_kobject_names *find(Kobject_registry const *o);
  // Gives o the name: at most len bytes, cut at a NUL and at 16. False
  // when no record is left.
  [[nodiscard]] static bool set_name(Kobject_registry *o, char const *name, size_t len);

  // The 16 characters, not necessarily NUL-terminated.
  [[nodiscard]] char const *name() const { return _name; }

  // Unlinks the record from its object, under the table's lock.
  ~Kmon_kobject_names() override;
  // Gives the record back to the table.
  static void operator delete(void *p);

private:
  Kmon_kobject_names() = default;

  [[nodiscard]] static bool is_record(Extension const *e);
  [[nodiscard]] static Kmon_kobject_names *find_locked(Kobject_registry const *o);

  char _name[Max_name] = {};

  static Kmon_kobject_names *_table;
  static Unsigned8 _taken[Table_records];
  static Spin_lock<Unsigned8> _lock;
};

static_assert(sizeof(Kmon_kobject_names) * Kmon_kobject_names::Table_records
              <= Kmon_kobject_names::Table_size);
