/*
 * Turns ARM and Thumb code into text with Capstone and shows it in a view that scrolls. The
 * command reads a task and address, then show redraws the screen line by line through print_line,
 * disasm_line and disasm_one_insn. The last of these copies the bytes out of the task before
 * decoding them. Capstone allocates from a private heap, so init_disasm must have supplied its
 * pool before the first decode. The thumb flag is shared by all views and keeps its setting
 * between commands.
 */
#include "kmon_disasm.h"

#include <capstone/capstone.h>

#include "init_prio.h"
#include "kmem_alloc.h"
#include "kmon.h"
#include "kmon_cmd.h"
#include "kmon_input.h"
#include "kmon_input_task_addr.h"
#include "kmon_screen.h"
#include "kmon_term.h"
#include "kstdio.h"
#include "kstring.h"
#include "panic.h"
#include "simple_heap.h"

bool Kmon_disasm::thumb;

namespace {

Simple_heap heap;
csh handle;

void *cs_malloc_fn(size_t n) { return heap.malloc(n); }
void *cs_calloc_fn(size_t count, size_t size) { return heap.calloc(count, size); }
void *cs_realloc_fn(void *p, size_t n) { return heap.realloc(p, n); }
void cs_free_fn(void *p) { heap.free(p); }
int cs_vsnprintf_fn(char *buf, size_t size, char const *fmt, va_list args)
{
  return vsnprintf(buf, size, fmt, args);
}

constexpr Address Page = 4096;

// Opens the library on first use. The memory functions must be set before cs_open, which already
// allocates. handle stays 0 unless both steps succeed, so a failed attempt is repeated on the next
// call.
bool open_disassembler()
{
  if (handle)
    return true;
  cs_opt_mem mem{};
  mem.malloc = cs_malloc_fn;
  mem.calloc = cs_calloc_fn;
  mem.realloc = cs_realloc_fn;
  mem.free = cs_free_fn;
  mem.vsnprintf = cs_vsnprintf_fn;
  if (cs_option(0, CS_OPT_MEM, reinterpret_cast<size_t>(&mem)) != CS_ERR_OK)
    return false;
  csh h;
  if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &h) != CS_ERR_OK)
    return false;
  handle = h;
  return true;
}

} // namespace

// Returns the number of bytes to advance, or -1 when the first bytes cannot be read. If the
// library does not open, the text is empty and the step is 4.
int disasm_one_insn(char *buf, size_t size, Kmon::Space space, Address addr, bool thumb)
{
  bool const lib = open_disassembler();
  if (size)
    buf[0] = 0;
  if (!lib)
    return 4;
  (void)cs_option(handle, CS_OPT_MODE, thumb ? CS_MODE_THUMB : CS_MODE_ARM);

  unsigned char code[16] = {};
  // Reads no further than the page end at first, so an unmapped next page does not spoil the last
  // instruction before it. At 0x1ffa, 6 bytes come from this page and 10 from 0x2000.
  size_t const first = Page - (addr & (Page - 1)) < sizeof(code) ? Page - (addr & (Page - 1))
                                                                  : sizeof(code);
  if (Kmon::peek_task(space, addr, code, first) < 0)
    return -1;
  // The rest from the next page if it is mapped; else zeros.
  if (first < sizeof(code))
    (void)Kmon::peek_task(space, addr + first, code + first, sizeof(code) - first);

  cs_insn *insn = nullptr;
  if (cs_disasm(handle, code, sizeof(code), addr, 1, &insn) == 1)
    {
      snprintf(buf, size, "%-7s %s", insn->mnemonic, insn->op_str);
      // The length is taken before cs_free, because insn belongs to the library's heap and is gone
      // afterwards.
      int const len = insn->size ? int(insn->size) : 4;
      cs_free(insn, 1);
      return len;
    }
  snprintf(buf, size, "........ (%d)", int(cs_errno(handle)));
  return 4;
}

bool Kmon_disasm::disasm_line(char *buf, size_t size, Kmon::Position *pos)
{
  int const len = disasm_one_insn(buf, size, pos->space, pos->addr, thumb);
  if (len < 0)
    {
      // Moves one byte on even after a failed read, so that a caller printing many lines still
      // advances.
      pos->addr += 1;
      return false;
    }
  pos->addr += Address(len);
  return true;
}

// A positive width pads the line with blanks to that width. A negative one cuts the text at -width
// characters and clears the rest of the screen line.
bool Kmon_disasm::print_line(int width, Kmon::Position *pos)
{
  char buf[80];
  bool const ok = disasm_line(buf, sizeof(buf), pos);
  if (!ok)
    {
      if (width > 0)
        Kmon::printf("........%*s\n", width > 8 ? width - 8 : 0, "");
      else
        Kmon::printf("........\e[K\n");
      return false;
    }
  if (width > 0)
    Kmon::printf("%-*s\n", width, buf);
  else
    Kmon::printf("%.*s\e[K\n", -width, buf);
  return true;
}

int Kmon_disasm::show(Kmon::Space space, Address addr, int level)
{
  if (level == 0)
    Kmon_screen::clear(0);
  // top is what the keys move; addr stays put, so its line remains highlighted while the view
  // scrolls.
  Address top = addr;
  // A page step is one line less than the code lines shown: with height 25 there are 24 lines and
  // the step is 23. Very small screens still move by one.
  unsigned const page_lines = Kmon_screen::height > 2 ? Kmon_screen::height - 2 : 1;
  for (;;)
    {
      Kmon_screen::cursor(1, 1);
      Kmon::Position pos{ space, top };
      // Leaves the last screen line free for the status text.
      for (unsigned i = 0; i + 1 < Kmon_screen::height; ++i)
        {
          bool const mark = pos.addr == addr;
          Kmon::printf("%s%08lx%s   ", mark ? "\e[33;1m" : "",
                       static_cast<unsigned long>(pos.addr), mark ? "\e[m" : "");
          print_line(-64, &pos);
        }
      char name[24];
      Kmon::print_status_line("dis", "", "<%08lx> %s  %-7s", static_cast<unsigned long>(top),
                              Kmon::space_name(space, name, sizeof(name)),
                              thumb ? "[thumb]" : "");
      Kmon_screen::cursor(Kmon_screen::height, 6);
      int const k = Kmon::getchar();
      switch (k)
        {
        case Kmon::Key_esc:
          Kmon::cancel_input();
          return 0;
        case Kmon::Key_tab: thumb = !thumb; break;
        case 'h': case Kmon_keys::Left: top -= 1; break;
        case 'l': case Kmon_keys::Right: top += 1; break;
        case 'j': case Kmon_keys::Down: top += 4; break;
        case 'k': case Kmon_keys::Up: top -= 4; break;
        case 'J': case Kmon_keys::Page_down: top += 4 * page_lines; break;
        case 'K': case Kmon_keys::Page_up: top -= 4 * page_lines; break;
        case 'H': case Kmon_keys::Home:
          // Only a nested view hands Home to its caller, as result 2; at level 0 the key does
          // nothing.
          if (level > 0)
            return 2;
          break;
        default:
          if (Kmon::handle_view_key(k))
            return 0;
          break;
        }
    }
}

namespace {

class Kmon_disasm_module final : public Kmon_table_module<1>
{
public:
  Kmon_disasm_module() : Kmon_table_module("INFO", Cmds) {}

  int action(int, void *&args, char const *&fmt, int &pending) override
  {
    int const r = Kmon_input_task_addr::read_input(args, fmt, pending);
    if (r != Done)
      return r;
    // Physical memory has no code to show; nothing typed, nothing shown.
    if (Kmon_input_task_addr::space() == 0 || Kmon_input_task_addr::address() == Invalid_address)
      return Done;
    Kmon::Position const p = Kmon_input_task_addr::get();
    return Kmon_disasm::show(p.space, p.addr, 0) ? Stay : Done;
  }

private:
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "u", "u", "%C", "u[t<taskno>]<addr>\tdisassemble bytes of given/current task addr",
      Kmon_input_task_addr::first_char() },
  };
};

[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_disasm()
{
  void *const pool = Kmem_alloc::allocator()->alloc(Simple_heap::Pool_size);
  // Without the pool every Capstone allocation would work on an unprepared heap, so the kernel
  // stops here.
  if (!pool)
    panic("No memory for simple_malloc heap");
  heap.init(pool);
  kmon_construct_static<Kmon_disasm_module>();
}

}
