// Lazy FPU switching: the registers of a CPU's FPU stay with their owner
// until another thread executes an FPU instruction. That instruction traps,
// the owner's registers go to its buffer, the new thread's are loaded and
// the instruction runs again. A context switch only flips the enable bit.

#include <new>

#include "arm/fpu.h"
#include "panic.h"
#include "ram_quota.h"
#include "slab_cache.h"
#include "thread.h"

namespace {

constexpr Mword Psr_thumb = 1u << 5;
constexpr Mword Error_class_mask = 0xfc000000;
// The error word of an FPU access that the thread may not make: class 7,
// condition valid, coprocessor 10; the condition goes to bits 20-23.
constexpr Mword Error_fpu_keep = 0x020ffff0;
constexpr Mword Error_fpu_access = 0x1d00000a;

// Bit n of entry c: condition c holds for the flags NZCV = n.
constexpr Unsigned16 Cond_table[16] = {
  0xf0f0, 0x0f0f, 0xcccc, 0x3333, 0xff00, 0x00ff, 0xaaaa, 0x5555,
  0x0c0c, 0xf3f3, 0xaa55, 0x55aa, 0x0a05, 0xf5fa, 0xffff, 0xffff,
};

// VMRS of FPSID, MVFR1 or MVFR0: user mode may not read them.
constexpr Mword Vmrs_mask = 0x0ff00f90;
constexpr Mword Vmrs_bits = 0x0ef00a10;
enum Vmrs_reg : Mword { Reg_fpsid = 0, Reg_mvfr1 = 6, Reg_mvfr0 = 7 };

[[nodiscard]] bool condition_passes(Mword insn, Mword psr)
{
  return Cond_table[insn >> 28] & (1u << (psr >> 28));
}

[[nodiscard]] bool is_id_read(Mword insn)
{
  if ((insn & Vmrs_mask) != Vmrs_bits)
    return false;
  Mword const reg = (insn >> 16) & 0xf;
  return reg == Reg_fpsid || reg == Reg_mvfr1 || reg == Reg_mvfr0;
}

// The user register Rt of the trapped frame; null for the PC, which an
// ID-register read may not name.
[[nodiscard]] Mword *user_reg(Trap_state *ts, unsigned rt)
{
  if (rt < 13)
    return &ts->r[rt];
  if (rt == 13)
    return &ts->usp;
  if (rt == 14)
    return &ts->ulr;
  return nullptr;
}

// Gives an ID-register read its value as if the hardware had answered,
// and steps over it; false leaves it to the exception path.
[[nodiscard]] bool emulate_id_read(Mword insn, Trap_state *ts, Mword fpsid)
{
  Mword *const rt = user_reg(ts, (insn >> 12) & 0xf);
  if (!rt)
    return false;

  Mword const reg = (insn >> 16) & 0xf;
  if (reg == Reg_fpsid)
    *rt = fpsid;
  else if (!(fpsid & (7u << 17)))
    // Without the subarchitecture bits there are no feature registers.
    return false;
  else
    *rt = reg == Reg_mvfr0 ? Fpu::mvfr0() : Fpu::mvfr1();

  // A Thumb entry points into the middle of the 32-bit instruction.
  if (ts->psr & Psr_thumb)
    ts->pc += 2;
  return true;
}

// The quota word behind the register file of a buffer.
[[nodiscard]] Ram_quota *&charged_quota(Fpu::State *s)
{
  return *reinterpret_cast<Ram_quota **>(s + 1);
}

// Saves the registers of this CPU's owner o into its buffer; o owns them
// no longer. The FPU must be enabled.
void save_owner(Context *o, Fpu const &f)
{
  assert_as(f.owner() == o, "Fpu::fpu.current().owner() == this");
  assert_as(o->state() & Thread_fpu_owner, "state() & Thread_fpu_owner");
  assert_as(o->fpu_state(), "fpu_state().valid()");
  Fpu::save_state(o->fpu_state());
  o->state_del(Thread_fpu_owner);
}

} // namespace

bool Thread::switch_fpu(bool alloc)
{
  if (state() & Thread_vcpu_fpu_disabled)
    return false;

  Fpu &f = Fpu::fpu.cpu(cpu());
  assert_as(f.owner() != this, "f.owner() != this");

  if (!fpu_state())
    {
      if (!alloc || (state() & Thread_alien))
        return false;
      Slab_cache *const slab = Fpu::state_slab();
      Ram_quota *const q = quota();
      if (!q->alloc(slab->elem_size()))
        return false;
      void *const p = slab->alloc();
      if (!p)
        {
          q->free(slab->elem_size());
          return false;
        }
      Fpu::State *const s = new (p) Fpu::State();
      charged_quota(s) = q;
      set_fpu_state(s);
    }

  Fpu::enable();
  if (Context *const o = f.owner())
    save_owner(o, f);

  Fpu::restore_state(fpu_state());
  state_add(Thread_fpu_owner);
  f.set_owner(this);
  return true;
}

bool Thread::handle_fpu_trap(Mword insn, Trap_state *ts)
{
  bool const thumb = ts->psr & Psr_thumb;
  if (!condition_passes(insn, ts->psr))
    {
      // ARM entries already point past the instruction.
      if (thumb)
        ts->pc += 2;
      return true;
    }

  Mword const fpsid = Fpu::fpu.cpu(cpu()).fpsid();
  if (Fpu::is_enabled())
    {
      // Enabled for its owner: undefined for a reason other than laziness.
      if (is_id_read(insn))
        return emulate_id_read(insn, ts, fpsid);
      ts->error &= ~Error_class_mask;
      return false;
    }

  if (!switch_fpu(true))
    {
      ts->error = (ts->error & Error_fpu_keep) | Error_fpu_access | ((insn >> 28) << 20);
      return false;
    }

  if (is_id_read(insn))
    return emulate_id_read(insn, ts, fpsid);
  ts->pc -= thumb ? 2 : 4;
  return true;
}

void Thread::transfer_fpu(Thread *to)
{
  to->fpu_free_state();
  to->set_fpu_state(fpu_state());
  set_fpu_state(nullptr);

  if (home_cpu() != to->home_cpu())
    {
      // The IPC path spilled both: only buffers cross CPUs.
      assert(!(to->state() & Thread_fpu_owner));
      assert(!(state() & Thread_fpu_owner));
      return;
    }

  assert(current() == this || current() == to);
  Fpu::disable();
  Fpu &f = Fpu::fpu.cpu(current_cpu());
  if (f.owner() == to)
    {
      // Its registers went with the buffer just freed.
      assert(to->state() & Thread_fpu_owner);
      f.set_owner(nullptr);
      to->state_del(Thread_fpu_owner);
    }
  else if (f.owner() == this)
    {
      // The live registers are the moved state.
      assert(state() & Thread_fpu_owner);
      state_del(Thread_fpu_owner);
      to->state_add(Thread_fpu_owner);
      f.set_owner(to);
      if (current() == to)
        Fpu::enable();
    }
}

void Thread::spill_fpu()
{
  if (!(state() & Thread_fpu_owner))
    return;

  Fpu &f = Fpu::fpu.cpu(cpu());
  if (current() != this)
    Fpu::enable();
  save_owner(this, f);
  f.set_owner(nullptr);
  Fpu::disable();
}

void Thread::fpu_release()
{
  Fpu &f = Fpu::fpu.cpu(cpu());
  if (f.owner() == this)
    {
      f.set_owner(nullptr);
      Fpu::disable();
    }
  state_del(Thread_fpu_owner);
}

void Thread::fpu_free_state()
{
  Fpu::State *const s = fpu_state();
  if (!s)
    return;
  Ram_quota *const q = charged_quota(s);
  Slab_cache *const slab = Fpu::state_slab();
  slab->free(s);
  q->free(slab->elem_size());
  set_fpu_state(nullptr);
}
