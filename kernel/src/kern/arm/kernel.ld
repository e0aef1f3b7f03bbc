/* The kernel image: physical start code at 0x1000 (entry 0x1230), the KIP at
 * 0xf0002000, the kernel options at 0xf0003000, the MP trampoline at
 * 0xf0004000, the kernel from 0xf0005000, the vector page stored in the
 * image and run at 0xffff0000, and the run-once start-up code at 0xf00f6000.
 * Physical addresses are the virtual ones less 0xf0000000. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start_phys)

KERNEL_VIRT = 0xf0000000;

PHDRS
{
  phys PT_LOAD;
  kip PT_LOAD;
  kip_hdr 0x10;
  koptions PT_LOAD;
  koptions_hdr 0x11;
  tramp PT_LOAD;
  kernel PT_LOAD;
  vect PT_LOAD;
  kbss PT_LOAD;
  kinit PT_LOAD;
}

SECTIONS
{
  . = 0x1000;
  .phys : {
    KEEP(*(.phys))
  } :phys

  . = 0xf0002000;
  _kip_virt = .;
  .kip : AT(0x2000) {
    KEEP(*(.kip))
    . = 0x1000;
  } :kip :kip_hdr

  . = 0xf0003000;
  .koptions : AT(0x3000) {
    KEEP(*(.koptions))
  } :koptions :koptions_hdr

  . = 0xf0004000;
  .mp_tramp : AT(0x4000) {
    KEEP(*(.mp_tramp))
  } :tramp

  . = 0xf0005000;
  _kernel_virt_entry = .;
  .text : AT(ADDR(.text) - KERNEL_VIRT) {
    KEEP(*(.text.kernel_entry))
    *(.text .text.*)
  } :kernel

  .rodata : ALIGN(8) {
    *(.rodata .rodata.*)
  } :kernel

  .ctors_table : ALIGN(4) {
    /* Per-CPU registrations, run by start-up stage 2. */
    _per_cpu_ctors_start = .;
    KEEP(*(SORT(.per_cpu_ctors.*)))
    _per_cpu_ctors_end = .;
    /* Prioritised, then default initialisers, run by static construction. */
    _ctors_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    _ctors_end = .;
  } :kernel

  .data : ALIGN(8) {
    *(.data .data.*)
    /* Replacements of kernel code applied by start-up stage 2. */
    _code_patches_start = .;
    KEEP(*(.code_patches))
    _code_patches_end = .;
  } :kernel

  .per_cpu : ALIGN(64) {
    _per_cpu_data_start = .;
    KEEP(*(.per_cpu.data))
    . = ALIGN(64);
    _per_cpu_data_end = .;
  } :kernel

  . = ALIGN(4096);
  _vect_phys = . - KERNEL_VIRT;
  .vect 0xffff0000 : AT(_vect_phys) {
    _vect_start = .;
    KEEP(*(.vect))
    . = ALIGN(4096);
    _vect_end = .;
  } :vect
  . = _vect_phys + KERNEL_VIRT + SIZEOF(.vect);

  .bss (NOLOAD) : AT(ADDR(.bss) - KERNEL_VIRT) ALIGN(16384) {
    kernel_page_directory = .;
    . += 16384;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
  } :kbss
  _kernel_bss_end = .;

  ASSERT(_kernel_bss_end <= 0xf00f6000, "kernel too large for its start-up code address")

  . = 0xf00f6000;
  .kinit : AT(0xf6000) {
    *(.init.text .init.text.*)
    *(.init.data .init.data.*)
  } :kinit
  . = ALIGN(4096);
  _kernel_image_end = .;

  _image_phys_start = 0x2000;
  _image_phys_end = _kernel_image_end - KERNEL_VIRT;

  /DISCARD/ : {
    *(.note.*) *(.comment) *(.ARM.attributes) *(.ARM.exidx*) *(.ARM.extab*)
  }
}
