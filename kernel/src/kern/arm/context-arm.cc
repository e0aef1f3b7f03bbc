// The board part of the context switch: the FPU enable bit, the banked
// user SP and LR, the user thread-ID registers and the kernel stack.

#include "arm/fpu.h"
#include "context.h"

extern "C" {
// switch.S: saves the callee-saved registers and the resume address on the
// previous stack, stores the stack pointer to *save_sp, continues on
// load_sp, calls context_switched_in(prev) there and resumes the target.
void context_switch_stack(Context *prev, Mword **save_sp, Mword *load_sp);
// The same without saving anything of the previous stack.
[[noreturn]] void context_switch_to(Context *prev, Mword *load_sp);
void context_switched_in(Context *prev);
}

namespace {

// The words switch.S keeps on a switched-out stack: r3-r11 and the resume
// address (r3 only keeps the stack 8-byte aligned).
constexpr unsigned Switch_frame_words = 10;

Mword read_tpidrurw()
{
  Mword v;
  asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(v));
  return v;
}

void write_tpidrurw(Mword v) { asm volatile("mcr p15, 0, %0, c13, c0, 2" : : "r"(v)); }
void write_tpidruro(Mword v) { asm volatile("mcr p15, 0, %0, c13, c0, 3" : : "r"(v)); }

}

void context_switched_in(Context *prev)
{
  current()->switch_space(prev);
}

// The user side of the CPU goes from this context to t: the FPU enable
// bit, the banked user SP and LR, the thread-ID registers.
void Context::switch_user_regs(Context *t)
{
  Fpu &f = Fpu::fpu.cpu(cpu());
  switch (fpu_action(f.owner() == this, f.owner() == t, t->state(false)))
    {
    case Fpu_action::Disable: Fpu::disable(); break;
    case Fpu_action::Enable: Fpu::enable(); break;
    case Fpu_action::Keep: break;
    }

  asm volatile("stmia %0, {sp, lr}^" : : "r"(&regs()->usp) : "memory");
  _tpidrurw = read_tpidrurw();
  asm volatile("ldmia %0, {sp, lr}^ \n nop" : : "r"(&t->regs()->usp) : "memory");
  write_tpidrurw(t->_tpidrurw);
  write_tpidruro(t->_tpidruro);
}

void Context::switch_cpu(Context *t)
{
  switch_user_regs(t);
  context_switch_stack(this, &_kernel_sp, t->_kernel_sp);
}

void Context::switch_cpu_resume(Context *t)
{
  switch_user_regs(t);
  context_switch_to(this, t->_kernel_sp);
}

void Context::switch_cpu_direct(Context *t)
{
  switch_user_regs(t);
  t->switch_space(this);
}

void Context::prepare_switch_frame(void (*entry)())
{
  Mword *sp = reinterpret_cast<Mword *>(reinterpret_cast<Address>(this) + Size)
              - Return_frame_words - Switch_frame_words;
  for (unsigned i = 0; i < Switch_frame_words - 1; ++i)
    sp[i] = 0;
  sp[Switch_frame_words - 1] = reinterpret_cast<Mword>(entry);
  _kernel_sp = sp;
}

void Context::prepare_resume(void (*entry)())
{
  // Below the whole entry frame: the entry's own stack must not reach into
  // the frame it returns to user mode from. The registers popped with it
  // carry nothing.
  Mword *const sp = reinterpret_cast<Mword *>(regs()) - Switch_frame_words;
  sp[Switch_frame_words - 1] = reinterpret_cast<Mword>(entry);
  _kernel_sp = sp;
}

bool Context::resumes_at(void (*entry)()) const
{
  Mword const *const sp = reinterpret_cast<Mword const *>(regs()) - Switch_frame_words;
  return _kernel_sp == sp && sp[Switch_frame_words - 1] == reinterpret_cast<Mword>(entry);
}

void Context::interrupt_window()
{
  asm volatile("cpsie i \n nop \n nop \n cpsid i" ::: "memory");
}
