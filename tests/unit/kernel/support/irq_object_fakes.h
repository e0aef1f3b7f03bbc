#pragma once
// Stand-ins for the IRQ objects' surroundings: a chip that records its
// pin operations, an IRQ manager over it, and a thread that receives IRQ
// messages and waits on semaphores.

#include <functional>
#include <string>
#include <vector>

#include "context.h"
#include "irq.h"
#include "irq_chip.h"
#include "irq_mgr.h"
#include "kobject.h"
#include "prio_list.h"
#include "qk/utcb.h"

namespace Irq_object_fakes {

// Builds the software chip once, without claiming its one-time start-up
// (other tests run that themselves); it has no state to reset.
void ensure_sw_chip();

// Capabilities name fake threads from now on; undone by restore.
void install_thread_lookup();
void restore_thread_lookup();

}

// Pin operations are logged as "mask 3", "set_cpu 3 1" and so on.
class Fake_chip final : public Irq_chip_gen
{
public:
  explicit Fake_chip(unsigned nr_pins) : Irq_chip_gen(nr_pins) {}

  void mask(Mword pin) override { log("mask", pin); }
  void unmask(Mword pin) override { log("unmask", pin); }
  void ack(Mword pin) override { log("ack", pin); }
  void mask_and_ack(Mword pin) override { log("mask_and_ack", pin); }
  int set_mode(Mword pin, Mode mode) override
  {
    log("set_mode", pin, mode);
    edge_pin = mode & 1 ? pin : ~Mword(0);
    return set_mode_result;
  }
  [[nodiscard]] bool is_edge_triggered(Mword pin) const override { return pin == edge_pin; }
  void set_cpu(Mword pin, unsigned cpu) override { log("set_cpu", pin, cpu); }
  [[nodiscard]] char const *chip_type() const override { return "Fake"; }

  // The calls since the last take, and none from then on.
  std::vector<std::string> take()
  {
    std::vector<std::string> r;
    r.swap(calls);
    return r;
  }

  std::vector<std::string> calls;
  Mword edge_pin = ~Mword(0);
  int set_mode_result = 0;

private:
  void log(char const *op, Mword pin) { calls.push_back(std::string(op) + " " + std::to_string(pin)); }
  void log(char const *op, Mword pin, Mword v)
  { calls.push_back(std::string(op) + " " + std::to_string(pin) + " " + std::to_string(v)); }
};

// Global number n is pin n of the chip, for every n below nr_irqs.
class Fake_irq_mgr final : public Irq_mgr
{
public:
  explicit Fake_irq_mgr(Irq_chip *chip, unsigned nr_irqs) : _chip(chip), _nr(nr_irqs) {}

  [[nodiscard]] Mword map_irq(Mword irq) const override { return irq; }
  [[nodiscard]] Chip_pin chip_pin(Mword irq) const override
  { return { irq < _nr ? _chip : nullptr, irq }; }
  [[nodiscard]] unsigned nr_irqs() const override { return _nr; }
  [[nodiscard]] unsigned nr_msis() const override { return 0; }
  [[nodiscard]] Signed64 msg(Mword) const override { return -38; }
  void set_cpu(Mword, unsigned) const override {}
  void init_cpu(unsigned) override {}

private:
  Irq_chip *_chip;
  unsigned _nr;
};

// A thread as the IRQ objects see it. It takes an IRQ message at once
// while `waiting`; otherwise the IRQ queues in its sender list until
// `receive` runs.
class Fake_irq_thread final : public Kobject, public Irq_thread
{
public:
  static Kobject_typeinfo const typeinfo;

  explicit Fake_irq_thread(Context *ctx = nullptr, unsigned home_cpu = 0)
  : ctx(ctx), home(home_cpu)
  {}
  ~Fake_irq_thread() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword, Mword, Trap_state *, Qk::Utcb *) override {}

  void ipc_send_msg(Thread *, bool) override {}
  void ipc_receiver_aborted() override {}
  void modify_label(Mword const *, int) override {}

  [[nodiscard]] unsigned irq_home_cpu() const override { return home; }
  void deliver_irq(Irq_sender *irq) override;
  void take_irq_message(Mword label) override { labels.push_back(label); }
  [[nodiscard]] bool remove_irq(Irq_sender *irq) override;
  void irq_ref_get() override { ++refs; }
  void irq_ref_put(Reap_list &) override { --refs; }
  [[nodiscard]] Context *irq_context() override { return ctx; }
  [[nodiscard]] Qk::Utcb *irq_utcb() override { return &utcb; }
  void set_sem_wait(bool on) override { sem_wait = on; }

  // The thread receives: the first queued IRQ hands over its message.
  bool receive();

  Context *ctx;
  unsigned home;
  bool waiting = false;
  unsigned deliveries = 0;
  std::vector<Mword> labels;
  int refs = 0;
  bool sem_wait = false;
  Qk::Utcb utcb{};
  Prio_list senders;
  // Runs at the start of remove_irq.
  std::function<void()> on_remove;
};
