/*
 * Hands out fixed-size elements cut from larger blocks, each block carrying its slab header in its
 * last bytes. A slab sits on the full, partial or empty list according to its elements in use, and
 * allocating or freeing moves it when that state changes. alloc(), free() and reap() change lists
 * and counts under _lock, but call block_alloc() and block_free() with it released.
 */
#include "slab_cache.h"

#include <new>

#include "kstdio.h"
#include "panic.h"

Slab_cache::Slab_cache(unsigned elem_size, unsigned alignment, char const *name,
                       unsigned long min_slab_size, unsigned long max_slab_size)
: _name(name)
{
  assert(alignment && !(alignment & (alignment - 1)));
  // Rounds up to the alignment: 20 with alignment 8 gives 27 & ~7 = 24. A free element stores the
  // link to the next free one in itself, so it must hold at least a pointer.
  _elem_size = (elem_size + alignment - 1) & ~(alignment - 1);
  assert(_elem_size >= sizeof(void *));

  _slab_size = min_slab_size;
  while ((_slab_size - Header_size) / _elem_size <= 7 && _slab_size < max_slab_size)
    _slab_size *= 2;
  _elems = (_slab_size - Header_size) / _elem_size;
  assert(_elems > 0);
}

Slab_cache::Slab *Slab_cache::init_slab(void *block) const
{
  Slab *s = new (reinterpret_cast<char *>(block) + _slab_size - Header_size) Slab();
  char *e = static_cast<char *>(block);
  *reinterpret_cast<void **>(e) = nullptr;
  // Each element links to the one below it, so a fresh slab is handed out from its highest element
  // down.
  for (unsigned i = 1; i < _elems; ++i)
    *reinterpret_cast<void **>(e + i * _elem_size) = e + (i - 1) * _elem_size;
  s->_free = e + (_elems - 1) * _elem_size;
  s->_count = _elems;
  s->_in_use = 0;
  return s;
}

void *Slab_cache::Slab::take()
{
  void *ret = _free;
  assert(ret);
  _free = *static_cast<void **>(ret);
  ++_in_use;
  return ret;
}

void Slab_cache::Slab::give(void *elem)
{
  assert(_in_use);
  *static_cast<void **>(elem) = _free;
  _free = elem;
  --_in_use;
}

void *Slab_cache::take(Slab *s)
{
  void *ret = s->take();
  if (s->_in_use == s->_count)
    {
      Hlist<Slab>::remove(s);
      _full.push_front(s);
    }
  return ret;
}

// The caller holds _lock. An empty slab is used only when no partial one is left; null means that
// a new block is needed.
void *Slab_cache::alloc_locked()
{
  if (_partial.empty() && !_empty.empty())
    {
      _partial.push_front(_empty.pop_front());
      --_num_empty;
    }
  return _partial.empty() ? nullptr : take(_partial.front());
}

void *Slab_cache::alloc()
{
  Proc::Status st = _lock.lock_save();
  void *e = alloc_locked();
  _lock.unlock_restore(st);
  if (e)
    return e;

  // Fetch a slab without the lock; another CPU may meanwhile supply one.
  void *block = block_alloc(_slab_size, _slab_size);
  if (!block)
    return nullptr;
  Slab *fresh = init_slab(block);

  st = _lock.lock_save();
  e = alloc_locked();
  if (!e)
    {
      // take() may move the slab to the full list at once, so it must already be on a list.
      _partial.push_front(fresh);
      e = take(fresh);
      block = nullptr;
    }
  _lock.unlock_restore(st);

  if (block)
    block_free(block, _slab_size);
  return e;
}

void Slab_cache::free(void *elem)
{
  Slab *s = slab_of(elem);
  void *release = nullptr;

  Proc::Status st = _lock.lock_save();
  // Read before give() lowers the count, since afterwards a formerly full slab looks like any
  // partial one.
  bool was_full = s->_in_use == s->_count;
  s->give(elem);

  // With one element per slab this slab comes straight from the full list, so the empty case is
  // tested before was_full.
  if (!s->_in_use)
    {
      Hlist<Slab>::remove(s);
      if (_num_empty < Max_cached_empty)
        {
          _empty.push_front(s);
          ++_num_empty;
        }
      else
        release = block_of(s);
    }
  else if (was_full)
    {
      Hlist<Slab>::remove(s);
      _partial.push_front(s);
    }
  _lock.unlock_restore(st);

  if (release)
    block_free(release, _slab_size);
}

unsigned long Slab_cache::reap()
{
  unsigned long sum = 0;
  Proc::Status st = _lock.lock_save();
  // The lock is dropped around block_free(), so each round starts afresh from the front of the
  // list.
  while (Slab *s = _empty.pop_front())
    {
      --_num_empty;
      _lock.unlock_restore(st);
      block_free(block_of(s), _slab_size);
      sum += _slab_size;
      st = _lock.lock_save();
    }
  _lock.unlock_restore(st);
  return sum;
}

void Slab_cache::debug_info() const
{
  printf("%s: %lu-KB slabs (elems per slab=%u ", _name, _slab_size / 1024, _elems);

  unsigned full = 0, partial = 0, empty = 0, in_use = 0;
  for (Slab *s = _full.front(); s; s = s->next(), ++full)
    {
      if (s->_in_use != s->_count)
        printf("\n*** wrongly-enqueued full slab found");
      in_use += s->_in_use;
    }
  printf("%u full, ", full);

  for (Slab *s = _partial.front(); s; s = s->next(), ++partial)
    {
      if (!s->_in_use || s->_in_use == s->_count)
        printf("\n*** wrongly-enqueued full slab found");
      in_use += s->_in_use;
    }
  printf("%u used, ", partial);

  for (Slab *s = _empty.front(); s; s = s->next(), ++empty)
    if (s->_in_use)
      printf("\n*** wrongly-enqueued nonempty slab found");

  unsigned total = full + partial + empty;
  unsigned long all_bytes = total * _slab_size;
  printf("%u empty = %u total) = %lu KB,\n  %u elems (size=%u)", empty, total,
         all_bytes / 1024, in_use, _elem_size);

  // The first figures count all slabs, those in brackets leave out the empty ones. in_use above 0
  // also keeps both divisors nonzero.
  if (in_use)
    {
      unsigned long used_bytes = (unsigned long)in_use * _elem_size;
      unsigned long busy_bytes = (full + partial) * _slab_size;
      printf(", overhead = %lu B (%lu B)  = %lu%% (%lu%%) \n",
             all_bytes - used_bytes, busy_bytes - used_bytes,
             100 - 100 * used_bytes / all_bytes, 100 - 100 * used_bytes / busy_bytes);
    }
  else
    printf("\n");
}
