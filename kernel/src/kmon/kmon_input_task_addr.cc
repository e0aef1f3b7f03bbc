/*
 * Reads an address, and optionally the space it belongs to, in small steps driven by the command's
 * action. When a format is finished, the action calls read_input(), which tells from args which
 * field was filled and answers with the next format and buffer, or with an end. The first
 * character resets the state to the space the CPU ran in; then 't' asks for a task, 'p' switches
 * to physical memory and a hexadecimal digit starts the address. The result stays in static fields
 * until the next input.
 */
#include "kmon_input_task_addr.h"

#include "kmon.h"
#include "kmon_cmd.h"
#include "kmon_term.h"
#include "kobject_typeinfo.h"
#include "kstring.h"
#include "mem_space.h"
#include "task.h"

Kmon::Space Kmon_input_task_addr::_space;
Address Kmon_input_task_addr::_address;
Kobject *Kmon_input_task_addr::_task;
char Kmon_input_task_addr::_first;
char Kmon_input_task_addr::_second;

Kmon::Position Kmon_input_task_addr::get()
{
  if (!_task && _address == Invalid_address)
    return { Kmon::Kernel_space, 0 };
  // In the record, space 0 is physical memory.
  if (!_task && _space == 0)
    return { Kmon::Phys_space, _address };
  if (_space == reinterpret_cast<Kmon::Space>(Mem_space::kernel_space()))
    return { Kmon::Kernel_space, _address };
  return { _space, _address };
}

int Kmon_input_task_addr::read_char(char c, void *&args, char const *&fmt, int &pending)
{
  switch (c)
    {
    case 'p':
      _task = nullptr;
      _space = 0;
      Kmon::putstr(" [phys-mem]");
      fmt = " addr=%C";
      args = &_second;
      return Kmon_module::More_input;
    case '\n': case '\r': case ' ':
      return Kmon_module::Done;
    default:
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
        {
          // The digit becomes the number's first one.
          pending = c;
          fmt = "%8x";
          args = &_address;
          return Kmon_module::More_input_keep;
        }
      fmt = "%C";
      return Kmon_module::More_input;
    }
}

int Kmon_input_task_addr::read_input(void *&args, char const *&fmt, int &pending)
{
  if (args == &_first)
    {
      _task = nullptr;
      _address = Invalid_address;
      // The space the debugger's CPU ran in when it entered.
      Mem_space *const cur = Mem_space::current(Kmon::trap_cpu());
      _space = reinterpret_cast<Kmon::Space>(cur ? cur : Mem_space::kernel_space());
      if (_first == 't')
        {
          // The blank and six backspaces move the cursor five columns left, the width of "addr=",
          // so "task=" covers that prompt. After " addr=%C" the task prompt is appended instead.
          bool const after_addr = fmt && !strcmp(fmt, " addr=%C");
          fmt = after_addr ? " task=%q" : " \b\b\b\b\b\btask=%q";
          args = &_task;
          return Kmon_module::More_input;
        }
      return read_char(_first, args, fmt, pending);
    }
  if (args == &_task)
    {
      if (_task)
        {
          Task *const t = kobject_cast<Task>(_task);
          if (!t)
            {
              Kmon::putstr(" invalid task\n");
              _task = nullptr;
              return Kmon_module::Abort;
            }
          _space = reinterpret_cast<Kmon::Space>(t->mem_space());
        }
      fmt = " addr=%C";
      args = &_second;
      return Kmon_module::More_input;
    }
  if (args == &_second)
    {
      _first = _second;
      args = &_first;
      // The same field keeps asking until a character ends it.
      int const r = read_char(_first, args, fmt, pending);
      // Still &_first means that no other field was asked for. &_second keeps the next character
      // out of the first branch, which would reset the task and the space.
      if (args == &_first)
        args = &_second;
      return r;
    }
  return Kmon_module::Done;
}
