/* The test kernel: the layout of the real kernel image as far as the boot
 * loader relies on it. Start code at 0x1000 with the entry at 0x1230, the
 * KIP at 0x2000 and the kernel options at 0x3000, each loaded and also
 * marked by its own program header (0x10, 0x11); the rest from 0x5000.
 * Linked and run at physical addresses with the MMU off. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

PHDRS
{
  boot PT_LOAD FLAGS(5);
  kip PT_LOAD FLAGS(6);
  kip_hdr 0x10 FLAGS(6);
  koptions PT_LOAD FLAGS(6);
  koptions_hdr 0x11 FLAGS(6);
  kernel PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0x1000;
  .boot : { KEEP(*(.boot)) } :boot

  . = 0x2000;
  .kip : { KEEP(*(.kip)) } :kip :kip_hdr

  . = 0x3000;
  .koptions : { KEEP(*(.koptions)) } :koptions :koptions_hdr

  . = 0x5000;
  .text : { *(.text .text.*) } :kernel
  .rodata : ALIGN(8) { *(.rodata .rodata.*) } :kernel
  .ARM.exidx : { *(.ARM.exidx*) } :kernel
  .data : ALIGN(8) { *(.data .data.*) } :kernel
  .bss : ALIGN(8) { *(.bss .bss.*) *(COMMON) } :kernel

  /DISCARD/ : { *(.note.*) *(.comment) *(.ARM.attributes) *(.init_array*) }
}
