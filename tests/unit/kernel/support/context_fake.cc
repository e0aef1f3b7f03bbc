#include "context_fake.h"

void Context::switch_cpu(Context *t)
{
  Context_fake::switches.push_back({ this, t });
  Address const saved = Fake_stack::sp;
  Context_fake::run_as(t);
  t->switch_space(this);
  if (Context_fake::on_switch)
    Context_fake::on_switch(this, t);
  Fake_stack::sp = saved;
}

void Context::prepare_switch_frame(void (*entry)())
{
  _kernel_sp = reinterpret_cast<Mword *>(reinterpret_cast<Address>(this) + Size)
               - Return_frame_words - 1;
  *_kernel_sp = reinterpret_cast<Mword>(entry);
}

void Context::interrupt_window()
{
  ++Context_fake::windows;
  if (Context_fake::on_window)
    Context_fake::on_window();
}

void Context::prepare_resume(void (*entry)())
{
  prepare_switch_frame(entry);
}

void Context::switch_cpu_resume(Context *t)
{
  // Switched back in, the caller runs its resume entry instead of
  // returning; the entry leaves for user mode (an exception here).
  void (*const entry)() = reinterpret_cast<void (*)()>(*_kernel_sp);
  switch_cpu(t);
  entry();
  panic("a resume entry returned");
}

// Every stack here is kept: nobody waits at a resume entry.
bool Context::resumes_at(void (*)()) const
{
  return false;
}

void Context::switch_cpu_direct(Context *)
{
  panic("a direct switch on the host");
}
