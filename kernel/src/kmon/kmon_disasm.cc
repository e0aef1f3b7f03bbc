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
#include "panic.h"
#include "simple_heap.h"
#include "string_buffer.h"

namespace {

csh handle;

// The kernel's own check: every address counts as readable, the read
// itself tells.
bool never_invalid(Kmon::Space, Address) { return false; }

bool open_decoder()
{
  cs_opt_mem mem{};
  mem.malloc = simple_heap_malloc;
  mem.calloc = simple_heap_calloc;
  mem.realloc = simple_heap_realloc;
  mem.free = simple_heap_free;
  mem.vsnprintf = vsnprintf;
  if (cs_option(0, CS_OPT_MEM, reinterpret_cast<size_t>(&mem)) != CS_ERR_OK)
    return false;
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &h) != CS_ERR_OK)
    return false;
  handle = h;
  return true;
}

}

int disasm_one_insn(char *buf, size_t size, Kmon::Space space, Address addr, int, bool thumb,
                    Kmon_disasm_window::Read_fn read, Kmon_disasm_window::Invalid_fn invalid)
{
  // Tried again on every call until it opens.
  if (!handle)
    open_decoder();
  String_buffer out(buf, size);
  if (!handle)
    return 4;
  cs_option(handle, CS_OPT_MODE, thumb ? CS_MODE_THUMB : CS_MODE_ARM);

  unsigned char code[Kmon_disasm_window::Size];
  if (!Kmon_disasm_window::read(space, addr, code, read, invalid))
    return -1;

  cs_insn *insn = nullptr;
  if (cs_disasm(handle, code, sizeof(code), addr, 1, &insn) == 0)
    {
      out.printf("........ (%d)", int(cs_errno(handle)));
      return 4;
    }
  out.printf("%-7s %s", insn->mnemonic, insn->op_str);
  int const len = insn->size ? int(insn->size) : 4;
  cs_free(insn, 1);
  return len;
}

bool Kmon_disasm::thumb;
bool Kmon_disasm::_extra;

bool Kmon_disasm::disasm_line(char *buf, size_t size, Kmon::Position &pos)
{
  int const len = disasm_one_insn(buf, size, pos.space, pos.addr, _extra, thumb, Kmon::peek_task,
                                  never_invalid);
  if (len < 0)
    {
      pos.addr += 1;
      return false;
    }
  pos.addr += Address(len);
  return true;
}

bool Kmon_disasm::print_line(int width, Kmon::Position &pos)
{
  char text[128];
  if (!disasm_line(text, sizeof(text), pos))
    {
      if (width > 0)
        Kmon::printf("........%*s\n", width - 8, "");
      else
        Kmon::printf("........\e[K\n");
      return false;
    }
  if (width > 0)
    Kmon::printf("%-*s\n", width, text);
  else
    Kmon::printf("%.*s\e[K\n", -width, text);
  return true;
}

int Kmon_disasm::show(Kmon::Space space, Address addr, int level)
{
  if (level == 0)
    Kmon_screen::clear(0);
  Address top = addr;
  for (;;)
    {
      Kmon_screen::cursor(0, 0);
      Kmon::Position pos{ space, top };
      for (unsigned row = 0; row + 1 < Kmon_screen::height; ++row)
        {
          bool const mark = pos.addr == addr && pos.space == space;
          Kmon::printf("%s%08lx%s%s  ", mark ? "\e[33;1m" : "", static_cast<unsigned long>(pos.addr),
                       mark ? "\e[m" : "", "   ");
          print_line(-64, pos);
        }
      char name[24];
      Kmon::print_status_line("dis", "", "<%08lx> %s  %-7s", static_cast<unsigned long>(top),
                              Kmon::space_name(space, name, sizeof(name)), thumb ? "[thumb]" : "");
      Kmon_screen::cursor(Kmon_screen::height, 6);

      Address const page = 4 * (Kmon_screen::height - 2);
      switch (int const key = Kmon::console_getchar())
        {
        case Kmon::Key_esc:
          // Back on the prompt's line, cleared.
          Kmon_screen::cursor(Kmon_screen::height, Kmon::prompt_width() + 1);
          Kmon::putstr("\e[K");
          return 0;
        case Kmon::Key_tab: thumb = !thumb; break;
        case 'h': case Kmon_keys::Left: top -= 1; break;
        case 'l': case Kmon_keys::Right: top += 1; break;
        case 'j': case Kmon_keys::Down: top += 4; break;
        case 'k': case Kmon_keys::Up: top -= 4; break;
        case 'J': case Kmon_keys::Page_down: top += page; break;
        case 'K': case Kmon_keys::Page_up: top -= page; break;
        case 'H': case Kmon_keys::Home:
          if (level > 0)
            return 2;
          break;
        default:
          if (Kmon::handle_view_key(key))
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
    // Physical memory has no code to show.
    if (Kmon_input_task_addr::space() == 0)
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

[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_disasm_module()
{
  void *const pool = Kmem_alloc::allocator()->alloc(Simple_heap::Pool_size);
  if (!pool)
    panic("No memory for simple_malloc heap");
  simple_heap_init(pool);
  kmon_construct_static<Kmon_disasm_module>();
}

}
