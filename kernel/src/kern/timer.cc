/*
 * Programs the virtual timer for a periodic tick and derives the factors that turn counter values
 * into time. init() runs on the boot CPU first, since the others compare against its frequency,
 * and leaves the timer off; rearm() sets a first compare value and starts it. From then on tick()
 * moves the compare value along and hands over to the per-CPU work.
 */
#include "timer.h"

#include "arm/bsp/rpi/local_intc.h"
#include "arm/cpu.h"
#include "dispatch_hooks.h"
#include "generic_timer.h"
#include "kernel_uart.h"
#include "kip.h"
#include "kstdio.h"
#include "panic.h"

Mword Timer::_freq0;
Mword Timer::_interval;
Mword Timer::_slow_tick;
Timer::Scaler Timer::_us_scaler;
Timer::Scaler Timer::_ns_scaler;

void Timer::init(unsigned cpu)
{
  if (!Cpu::has_generic_timer(Cpu::cpus.cpu(cpu).id_pfr1()))
    panic("CPU does not support the ARM generic timer");

  Generic_timer::set_control(0);

  Mword const freq = Generic_timer::frequency();
  if (cpu == Cpu::Boot_cpu)
    {
      _freq0 = freq;
      // At 19200000 Hz this gives 19200 counts; the product needs 64 bits.
      _interval = Mword(Unsigned64(_freq0) * Tick_us / 1000000);
      printf("ARM generic timer: freq=%ld interval=%ld cnt=%lld\n",
             long(_freq0), long(_interval), (long long)Generic_timer::counter());
      // A zero frequency would keep the shift loop of compute_scaler() from ending and then be its
      // divisor.
      assert(_freq0);
      _ns_scaler = compute_scaler(1000000000, _freq0);
      _us_scaler = compute_scaler(1000000, _freq0);
    }
  else if (freq != _freq0)
    // CNTFRQ is writable only at the highest privilege level: this CPU
    // keeps its value and the kernel goes by the boot CPU's.
    WARN("Different frequency on AP CPUs\n");

  // User mode may read the virtual counter, nothing more.
  Generic_timer::set_kernel_control(2);

  // Returns only after the counter has been seen to advance.
  Unsigned64 const first = Generic_timer::counter();
  while (Generic_timer::counter() == first)
    ;
}

void Timer::rearm()
{
  Generic_timer::set_compare(Generic_timer::counter() + _interval);
  Generic_timer::set_control(1);
}

void Timer::enable()
{
  Local_intc::enable_timer_irq();
}

void Timer::tick(unsigned cpu)
{
  // From the previous compare value, so that ticks do not drift.
  Generic_timer::set_compare(Generic_timer::compare() + _interval);

  if (cpu == Cpu::Boot_cpu)
    {
      qk_kernel_info_t *kip = Kip::k();
      kip->_clock_val = kip->_clock_val + Tick_us;
      if (Kernel_uart::serial_esc_pending())
        Dispatch_hooks::serial_escape();
    }

  tick_work(cpu);
}

void Timer::tick_work(unsigned cpu)
{
  Dispatch_hooks::cpu_tick_work(cpu);
}

void Timer::enter_slow_tick()
{
  Mword expected = 0;
  // Only the caller that flips the flag scales the interval, so a second call cannot make it a
  // hundredfold. Each CPU takes up the new interval at its next tick() or rearm().
  if (__atomic_compare_exchange_n(&_slow_tick, &expected, 1, false,
                                  __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    _interval *= Slow_tick_factor;
}

void Timer::leave_slow_tick()
{
  Mword expected = 1;
  if (__atomic_compare_exchange_n(&_slow_tick, &expected, 0, false,
                                  __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    _interval /= Slow_tick_factor;
}
