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
