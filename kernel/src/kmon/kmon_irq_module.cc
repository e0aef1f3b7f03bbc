// The command "R": the IRQ numbers that have an IRQ bound to their pin.
#include "init_prio.h"
#include "irq_chip.h"
#include "irq_chip_soft.h"
#include "irq_mgr.h"
#include "kmon_cmd.h"
#include "kmon_term.h"

namespace {

class Kmon_irq_module final : public Kmon_table_module<1>
{
public:
  Kmon_irq_module() : Kmon_table_module("INFO", Cmds) {}

  int action(int, void *&, char const *&, int &) override
  {
    if (_c != 'l')
      return Done;
    Kmon::putchar('\n');
    Irq_mgr const *const mgr = Irq_mgr::irq_mgr;
    for (unsigned i = 0; mgr && i < mgr->nr_irqs(); ++i)
      {
        Irq_mgr::Chip_pin const cp = mgr->chip_pin(i);
        // Every chip that the manager names keeps a pin table.
        if (cp.chip && cp.chip != Irq_chip_soft::sw_chip()
            && static_cast<Irq_chip_gen const *>(cp.chip)->irq(cp.pin))
          Kmon::printf("IRQ %02x/%02u\n", i, i);
      }
    return Done;
  }

private:
  static char _c;
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "R", "irq", " [l]ist/[a]ttach: %c", "R{l}\tlist IRQ threads", &_c },
  };
};

char Kmon_irq_module::_c;

[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_irq_module()
{
  kmon_construct_static<Kmon_irq_module>();
}

}
