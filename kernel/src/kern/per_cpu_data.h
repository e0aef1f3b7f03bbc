#pragma once
// Per-CPU data: the static area, used as is by the boot CPU, and a zeroed
// copy of it for every further CPU, found through a table of offsets by
// logical CPU number. Number 16 is the invalid CPU number; it has an area
// of its own so that look-ups made with it land in valid memory.
//
// A per-CPU variable:   DEFINE_PER_CPU Per_cpu<Foo> foo;
// Its unit's registration initialiser calls foo.init(), which builds the
// boot CPU's instance and registers the constructor for the other CPUs.

#include <new>
#include <type_traits>

#include "types.h"
#include "per_cpu_area.h"

#define DEFINE_PER_CPU __attribute__((section(PER_CPU_SECTION)))

class Per_cpu_data
{
public:
  static constexpr unsigned Max_cpus = 16;
  static constexpr unsigned Invalid_cpu = 16;
  static constexpr unsigned Num_offsets = 17;
  static constexpr unsigned Max_ctors = 26;
  static constexpr Smword No_area = -1;

  // Builds the variable at static_addr for cpu.
  using Ctor = void (*)(void *static_addr, unsigned cpu);

  static void register_ctor(Ctor func, void *static_addr);
  static void reset_offsets();
  [[nodiscard]] static Smword offset(unsigned cpu) { return _offsets[cpu]; }
  [[nodiscard]] static bool valid(unsigned cpu)
  { return cpu < Num_offsets && _offsets[cpu] != No_area; }

  // The copy for cpu of the variable at static_addr.
  template<typename T>
  [[nodiscard]] static T *addr(T *static_addr, unsigned cpu)
  { return reinterpret_cast<T *>(reinterpret_cast<Address>(static_addr) + Mword(_offsets[cpu])); }

  // The constructors registered so far are the early ones (end of start-up stage 2).
  static void record_early_count() { _early_ctors = _num_ctors; }
  // All constructors, for a new area.
  static void run_ctors(unsigned cpu) { run(cpu, 0, _num_ctors); }
  // The early constructors, for an application CPU before its set-up.
  static void run_early_ctors(unsigned cpu) { run(cpu, 0, _early_ctors); }
  // The rest, once the CPU's kernel thread exists.
  static void run_late_ctors(unsigned cpu) { run(cpu, _early_ctors, _num_ctors); }

  [[nodiscard]] static unsigned num_ctors() { return _num_ctors; }
  [[nodiscard]] static unsigned early_ctors() { return _early_ctors; }
  [[nodiscard]] static unsigned long area_size()
  { return per_cpu_area_end() - per_cpu_area_start(); }

protected:
  static Smword _offsets[Num_offsets];

private:
  struct Ctor_entry
  {
    Ctor func;
    void *static_addr;
  };

  static void run(unsigned cpu, unsigned from, unsigned to);

  static Ctor_entry _ctors[Max_ctors];
  static unsigned _num_ctors;
  static unsigned _early_ctors;
};

class Per_cpu_data_alloc : public Per_cpu_data
{
public:
  // Give cpu its area: the static one for CPU 0, a zeroed kernel-memory
  // copy for the others. False for a number above 16, a CPU that already
  // has an area, or when kernel memory is exhausted.
  [[nodiscard]] static bool alloc(unsigned cpu);
};

// A per-CPU variable of type T; built as T(cpu) when T takes the CPU
// number, else as T().
template<typename T>
class Per_cpu
{
public:
  [[nodiscard]] T &cpu(unsigned cpu) { return *Per_cpu_data::addr(static_ptr(), cpu); }
  [[nodiscard]] T const &cpu(unsigned cpu) const
  { return *Per_cpu_data::addr(const_cast<Per_cpu *>(this)->static_ptr(), cpu); }

  void init()
  {
    build(_storage, 0);
    Per_cpu_data::register_ctor(&construct, this);
  }

private:
  static void build(void *p, unsigned cpu)
  {
    if constexpr (std::is_constructible_v<T, unsigned>)
      new (p) T(cpu);
    else
      new (p) T();
  }

  static void construct(void *static_addr, unsigned cpu)
  { build(Per_cpu_data::addr(static_cast<Per_cpu *>(static_addr)->static_ptr(), cpu), cpu); }

  [[nodiscard]] T *static_ptr() { return reinterpret_cast<T *>(_storage); }

  alignas(T) unsigned char _storage[sizeof(T)];
};
