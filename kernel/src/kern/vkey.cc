/*
 * Keys from the kernel console become bytes in a ring with one filling and one reading end. poll()
 * takes keys until the console is empty or the escape key comes, add_key() maps a key to a byte or
 * a terminal sequence, and add() stores it, while peek() and consume() serve the reader. The
 * filler alone moves _wr and the reader _rd; both are Unsigned8 and so wrap at the ring size of
 * 256 without a mask.
 */
#include "vkey.h"

#include "filter_console.h"
#include "irq_chip.h"
#include "kernel_console.h"
#include "kstdio.h"

Irq_base *const *Vkey::_irq;
// Keys taken before the log object is built are echoed as it echoes them.
Vkey::Echo Vkey::_echo = Vkey::Echo_crnl;
Unsigned8 Vkey::_wr;
Unsigned8 Vkey::_rd;
Unsigned8 Vkey::_ring[Ring_size];

int Vkey::peek()
{
  Unsigned8 const rd = __atomic_load_n(&_rd, __ATOMIC_RELAXED);
  // The byte is read only after the index that publishes it.
  if (rd == __atomic_load_n(&_wr, __ATOMIC_ACQUIRE))
    return -1;
  return _ring[rd];
}

void Vkey::consume()
{
  Unsigned8 const rd = __atomic_load_n(&_rd, __ATOMIC_RELAXED);
  if (rd != __atomic_load_n(&_wr, __ATOMIC_ACQUIRE))
    __atomic_store_n(&_rd, Unsigned8(rd + 1), __ATOMIC_RELEASE);
}

bool Vkey::add(Unsigned8 b)
{
  Unsigned8 const wr = _wr;
  Unsigned8 const rd = __atomic_load_n(&_rd, __ATOMIC_ACQUIRE);
  bool const was_empty = wr == rd;
  // One slot stays free, because equal indices already mean empty: with _rd at 0 and _wr at 255,
  // the next index wraps to 0 and the byte is dropped.
  bool const stored = Unsigned8(wr + 1) != rd;
  if (stored)
    {
      _ring[wr] = b;
      // The byte is stored before the index that publishes it.
      __atomic_store_n(&_wr, Unsigned8(wr + 1), __ATOMIC_RELEASE);
    }
  if (_echo != Echo_none)
    putchar(_echo == Echo_crnl && b == '\r' ? '\n' : b);
  return was_empty && stored;
}

bool Vkey::add(char const *s)
{
  bool filled = false;
  // No short circuit here: the rest of a sequence must go in after its first byte filled an empty
  // ring.
  for (; *s; ++s)
    filled |= add(Unsigned8(*s));
  return filled;
}

bool Vkey::add_key(int key)
{
  switch (key)
    {
    case Filter_console::Key_delete: return add("\e[3~");
    case Filter_console::Key_insert: return add("\e[2~");
    case Filter_console::Key_end: return add("\e[4~");
    case Filter_console::Key_down: return add("\e[B");
    case Filter_console::Key_page_down: return add("\e[6~");
    case Filter_console::Key_left: return add("\e[D");
    case Filter_console::Key_right: return add("\e[C");
    case Filter_console::Key_home: return add("\e[1~");
    case Filter_console::Key_up: return add("\e[A");
    case Filter_console::Key_page_up: return add("\e[5~");
    case Filter_console::Key_f1: return add("\eOP");
    case '\b': return add(Unsigned8(0x7f));
    case '\n':
    case '\r': return add(Unsigned8('\r'));
    default: return add(Unsigned8(key));
    }
}

int Vkey::poll()
{
  Kconsole &con = Kconsole::get();
  int result = 1;
  bool filled = false;
  for (int c; (c = con.getchar(false)) != -1;)
    {
      // Keys read before the escape key stay in the ring and are still notified below.
      if (c == Filter_console::Key_esc)
        {
          result = 0;
          break;
        }
      filled |= add_key(c);
    }
  // One notification per change from empty to non-empty.
  if (filled && _irq && *_irq)
    (*_irq)->hit();
  return result;
}
