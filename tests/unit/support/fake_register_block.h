#pragma once
// A register block for driver tests: records every access, keeps the last
// value written to each register, and lets a test script what reads return.

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "io_register_block.h"

class Fake_register_block final : public Qk::Io_register_block
{
public:
  struct Access
  {
    bool write;
    unsigned width;
    unsigned long reg;
    uint32_t value;
    bool operator==(Access const &) const = default;
  };

  // What a read of `reg` returns: first the queued values in turn, then
  // `hook` if one is set, else the last value written (0 at first).
  void queue(unsigned long reg, std::vector<uint32_t> values)
  { _queued[reg].insert(_queued[reg].end(), values.begin(), values.end()); }
  void set(unsigned long reg, uint32_t value) { _values[reg] = value; }
  void hook(unsigned long reg, std::function<uint32_t()> f) { _hooks[reg] = std::move(f); }

  std::vector<Access> const &log() const { return _log; }
  void clear_log() { _log.clear(); }

  std::vector<uint32_t> writes(unsigned long reg) const
  {
    std::vector<uint32_t> v;
    for (auto const &a : _log)
      if (a.write && a.reg == reg)
        v.push_back(a.value);
    return v;
  }

  unsigned long reads(unsigned long reg) const
  {
    unsigned long n = 0;
    for (auto const &a : _log)
      n += !a.write && a.reg == reg;
    return n;
  }

  uint8_t read8(unsigned long reg) const override { return do_read(8, reg); }
  uint16_t read16(unsigned long reg) const override { return do_read(16, reg); }
  uint32_t read32(unsigned long reg) const override { return do_read(32, reg); }
  void write8(unsigned long reg, uint8_t v) const override { do_write(8, reg, v); }
  void write16(unsigned long reg, uint16_t v) const override { do_write(16, reg, v); }
  void write32(unsigned long reg, uint32_t v) const override { do_write(32, reg, v); }
  unsigned long addr(unsigned long reg) const override { return reg; }

  // Reads of registers that only count polls would swamp the log.
  void quiet(unsigned long reg) { _quiet[reg] = true; }
  unsigned long quiet_reads(unsigned long reg) const
  {
    auto it = _quiet_reads.find(reg);
    return it == _quiet_reads.end() ? 0 : it->second;
  }

private:
  uint32_t do_read(unsigned width, unsigned long reg) const
  {
    uint32_t v;
    auto q = _queued.find(reg);
    if (q != _queued.end() && !q->second.empty())
      {
        v = q->second.front();
        q->second.pop_front();
      }
    else if (auto h = _hooks.find(reg); h != _hooks.end())
      v = h->second();
    else
      v = _values[reg];
    if (_quiet.count(reg))
      ++_quiet_reads[reg];
    else
      _log.push_back({false, width, reg, v});
    return v;
  }

  void do_write(unsigned width, unsigned long reg, uint32_t v) const
  {
    _values[reg] = v;
    _log.push_back({true, width, reg, v});
  }

  mutable std::map<unsigned long, std::deque<uint32_t>> _queued;
  mutable std::map<unsigned long, uint32_t> _values;
  std::map<unsigned long, std::function<uint32_t()>> _hooks;
  std::map<unsigned long, bool> _quiet;
  mutable std::map<unsigned long, unsigned long> _quiet_reads;
  mutable std::vector<Access> _log;
};
