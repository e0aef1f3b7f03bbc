#pragma once
// Walks the program headers of a 32-bit little-endian ARM ELF image and
// hands every used segment to a handler; the handlers and their records for
// the boot loader's ELF passes.

#include <stdint.h>

#include "boot_module.h"
#include "region.h"

struct Elf32_header
{
  uint8_t e_ident[16];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint32_t e_entry;
  uint32_t e_phoff;
  uint32_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
};
static_assert(sizeof(Elf32_header) == 52);

struct Elf32_phdr
{
  uint32_t p_type;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_flags;
  uint32_t p_align;
};
static_assert(sizeof(Elf32_phdr) == 32);

// The kind word handed to a handler: one segment kind ORed with the access
// bits.
enum Exec_kind : unsigned long
{
  Exec_read = 0x1,
  Exec_write = 0x2,
  Exec_execute = 0x4,
  Exec_access_mask = 0x7,

  Exec_load = 0x300,
  Exec_dynamic = 0x10000,
  Exec_kip = 0x100000,
  Exec_koptions = 0x110000,
};

// Every handler record begins with the module that is walked.
struct Elf_handle
{
  Boot_module mod;
};

// Extent of the loadable segments, and whether the image must be moved.
struct Section_info : Elf_handle
{
  unsigned long start;
  unsigned long end;
  unsigned long align;
  bool has_dynamic;
  bool needs_relocation;
};

// Reservation pass.
struct Elf_info : Elf_handle
{
  Region::Type type;
  unsigned long offset;
};

// Copy pass.
struct Load_info : Elf_handle
{
  unsigned long offset;
};

// Segment search: `hdr_type` holds the kind (bits 16-23) to look for.
struct Hdr_info : Elf_handle
{
  unsigned long hdr_type;
  unsigned long start;
  unsigned long size;
};

using Exec_handler = int (*)(Elf_handle *handle, unsigned long p_offset,
                             unsigned long p_filesz, unsigned long p_paddr,
                             unsigned long p_vaddr, unsigned long p_memsz,
                             unsigned long p_align, unsigned long kind);

// Checks the ELF header of `handle->mod` and calls `handler` for each used
// program header in order; the first non-zero handler result ends the walk
// and is returned. -1 with `error` set for a file that is no ELF executable
// or not built for this machine. `entry`, when given, receives the ELF entry
// address before the walk.
[[nodiscard]] int exec_load_elf(Exec_handler handler, Elf_handle *handle,
                                char const **error, unsigned long *entry);

int qk_exec_gather_info(Elf_handle *handle, unsigned long p_offset,
                        unsigned long p_filesz, unsigned long p_paddr,
                        unsigned long p_vaddr, unsigned long p_memsz,
                        unsigned long p_align, unsigned long kind);
int qk_exec_add_region(Elf_handle *handle, unsigned long p_offset,
                       unsigned long p_filesz, unsigned long p_paddr,
                       unsigned long p_vaddr, unsigned long p_memsz,
                       unsigned long p_align, unsigned long kind);
int qk_exec_read_exec(Elf_handle *handle, unsigned long p_offset,
                      unsigned long p_filesz, unsigned long p_paddr,
                      unsigned long p_vaddr, unsigned long p_memsz,
                      unsigned long p_align, unsigned long kind);
int qk_exec_find_hdr(Elf_handle *handle, unsigned long p_offset,
                     unsigned long p_filesz, unsigned long p_paddr,
                     unsigned long p_vaddr, unsigned long p_memsz,
                     unsigned long p_align, unsigned long kind);
