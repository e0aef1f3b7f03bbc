// Linked into a test build of the kernel: the debugger command "X" faults
// on purpose. "Xr" reads unmapped memory on the debugger's CPU while it
// holds the console lock, "Xf" does so in a remote call on CPU 1, "Xp"
// prints from CPU 1 (which needs the console lock to be free). "Xs" drops
// every CPU's trap stack, as if none could be allocated; "Xc" posts a call
// to CPU 1 without waiting once the debugger is left.
#include "console_lock.h"
#include "init_prio.h"
#include "kmon.h"
#include "kmon_cmd.h"
#include "kmon_term.h"
#include "kstdio.h"

namespace {

constexpr Address Unmapped = 0xef800000;

Mword read_unmapped()
{
  return *reinterpret_cast<Mword const volatile *>(Unmapped);
}

void fault_on_cpu(Mword, unsigned const *)
{
  (void)read_unmapped();
}

void print_on_cpu(Mword, unsigned const *cpu)
{
  Kmon::printf("probe: CPU%u prints\n", *cpu);
}

void took_call(unsigned cpu, Mword)
{
  printf("probe: CPU%u took the call\n", cpu);
}

bool call_armed;

// Runs on CPU 0 after the other CPUs were released.
void call_after_leaving()
{
  if (!call_armed)
    return;
  call_armed = false;
  (void)Kmon::call_on_cpu(0, 1, took_call, 0, false);
}

Kmon::Handler leave_handler{ call_after_leaving, nullptr };

class Trap_probe final : public Kmon_table_module<1>
{
public:
  Trap_probe() : Kmon_table_module("MISC", Cmds) {}

  int action(int, void *&, char const *&, int &) override
  {
    switch (_c)
      {
      case 'r':
        {
          Mword const flags = console_lock();
          Kmon::printf("\nprobe: %lx\n", static_cast<unsigned long>(read_unmapped()));
          console_unlock(flags);
          break;
        }
      case 'f':
        Kmon::remote_call(1, { fault_on_cpu, 0 }, true);
        Kmon::printf("\nprobe: the call on CPU1 ended\n");
        break;
      case 'p':
        Kmon::putchar('\n');
        Kmon::remote_call(1, { print_on_cpu, 0 }, true);
        break;
      case 's':
        for (unsigned cpu = 0; cpu < Per_cpu_data::Max_cpus; ++cpu)
          if (Per_cpu_data::valid(cpu))
            Kmon_percpu::cpus.cpu(cpu).trap_stack_top = 0;
        Kmon::printf("\nprobe: no trap stacks\n");
        break;
      case 'c':
        call_armed = true;
        Kmon::putchar('\n');
        break;
      }
    return Done;
  }

private:
  static char _c;
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "X", "probe", "%c",
      "X{r|f|p|s|c}\tfault here, fault on CPU1, print on CPU1, drop the trap stacks, "
      "call CPU1 after leaving",
      &_c },
  };
};

char Trap_probe::_c;

[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_trap_probe()
{
  kmon_construct_static<Trap_probe>();
  Kmon::add_leave_handler(&leave_handler);
}

}
