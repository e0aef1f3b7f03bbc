/*
 * Charges and refunds are lock-free updates of one word that holds both the byte count and the
 * dying mark, so whichever of put and free brings it to exactly Dying sees that nothing is left.
 */
#include "ram_quota.h"

#include "panic.h"

Ram_quota *Ram_quota::root;

Ram_quota::~Ram_quota() = default;

void Ram_quota::init_root(Ram_quota *q)
{
  assert(!root && !q->_parent && q->unlimited());
  root = q;
}

bool Ram_quota::alloc(Smword bytes)
{
  if (bytes < 0)
    return false;
  if (unlimited())
    return true;

  Mword cur = __atomic_load_n(&_current, __ATOMIC_RELAXED);
  do
    if ((cur & Dying) || cur + Mword(bytes) > _limit || cur + Mword(bytes) < cur)
      return false;
  while (!__atomic_compare_exchange_n(&_current, &cur, cur + Mword(bytes), true,
                                      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
  return true;
}

void Ram_quota::free(Smword bytes)
{
  if (unlimited())
    return;
  // The object may be gone after this call.
  if (__atomic_sub_fetch(&_current, Mword(bytes), __ATOMIC_SEQ_CST) == Dying)
    delete this;
}

void Ram_quota::mark_dying()
{
  if (unlimited())
    return;
  Mword cur = __atomic_load_n(&_current, __ATOMIC_RELAXED);
  // Count and mark change in one step: 0x64 becomes 0x80000065, put leaves 0x80000064, and freeing
  // 0x64 bytes then reaches Dying.
  while (!__atomic_compare_exchange_n(&_current, &cur, (cur + 1) | Dying, true,
                                      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
    ;
}

bool Ram_quota::put()
{
  if (unlimited())
    return false;
  return __atomic_sub_fetch(&_current, 1, __ATOMIC_SEQ_CST) == Dying;
}
