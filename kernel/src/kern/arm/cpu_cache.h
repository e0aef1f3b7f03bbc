#pragma once
// The calling CPU's caches as the memory-operation call uses them: walks
// by line over [start, end) with the line sizes of the cache type register.

#include "mem_op.h"

class Cpu_cache final : public Mem_op::Cache
{
public:
  void clean_dcache(Address start, Address end) override;
  void clean_inv_dcache(Address start, Address end) override;
  void inv_icache(Address start, Address end) override;
  void inv_icache_all() override;
  void clean_inv_dcache_all() override;
};
