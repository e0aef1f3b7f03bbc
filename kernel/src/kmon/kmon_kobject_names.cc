/*
 * Keeps object names in a table of fixed records, with _taken marking the slots in use and one
 * lock guarding both the slots and the links. set_name() reuses the object's record or links the
 * first free slot into its extension list; lookups walk that list for an entry whose address lies
 * inside the table. Until init() supplies the memory, lookups find nothing and naming fails.
 */
#include "kmon_kobject_names.h"

#include <new>

#include "kstring.h"

Kmon_kobject_names *Kmon_kobject_names::_table;
Unsigned8 Kmon_kobject_names::_taken[Table_records];
Spin_lock<Unsigned8> Kmon_kobject_names::_lock;

void Kmon_kobject_names::init(void *mem)
{
  _table = static_cast<Kmon_kobject_names *>(mem);
  memset(_taken, 0, sizeof(_taken));
}

bool Kmon_kobject_names::is_record(Extension const *e)
{
  auto const *const p = static_cast<Kmon_kobject_names const *>(e);
  return _table && p >= _table && p < _table + Table_records;
}

// The caller holds _lock.
Kmon_kobject_names *Kmon_kobject_names::find_locked(Kobject_registry const *o)
{
  for (Extension *e = o->extensions(); e; e = e->next())
    if (is_record(e))
      return static_cast<Kmon_kobject_names *>(e);
  return nullptr;
}

Kmon_kobject_names *Kmon_kobject_names::find(Kobject_registry const *o)
{
  Spin_lock_guard<Unsigned8> guard(_lock);
  return find_locked(o);
}

bool Kmon_kobject_names::set_name(Kobject_registry *o, char const *name, size_t len)
{
  // Naming the same object on two CPUs, or while it is deleted, must not
  // corrupt its extension list: finding, linking and unlinking all hold
  // the lock.
  Spin_lock_guard<Unsigned8> guard(_lock);
  Kmon_kobject_names *n = find_locked(o);
  if (!n)
    {
      unsigned i = 0;
      while (_table && i < Table_records && _taken[i])
        ++i;
      if (!_table || i == Table_records)
        return false;
      _taken[i] = 1;
      n = new (&_table[i]) Kmon_kobject_names();
      o->add_extension(n);
    }
  size_t k = 0;
  for (; k < Max_name && k < len && name[k]; ++k)
    n->_name[k] = name[k];
  // Clears what a longer earlier name left: renaming "scheduler" to "io" zeroes the last 14 bytes.
  for (; k < Max_name; ++k)
    n->_name[k] = 0;
  return true;
}

Kmon_kobject_names::~Kmon_kobject_names()
{
  Spin_lock_guard<Unsigned8> guard(_lock);
  if (listed())
    Hlist<Extension>::remove(this);
}

void Kmon_kobject_names::operator delete(void *p)
{
  auto *const r = static_cast<Kmon_kobject_names *>(p);
  Spin_lock_guard<Unsigned8> guard(_lock);
  // The destructor has already unlinked the record, so a slot is not reused while still in a list.
  _taken[r - _table] = 0;
}
