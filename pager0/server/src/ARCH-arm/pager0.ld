/* The root pager, linked where the boot loader loads it; the kernel maps
 * its address space 1:1. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
EXTERN(_start)

SECTIONS
{
  . = 0x00200000;
  .text : { KEEP(*(.text.qk_start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) }
  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : ALIGN(4096) { *(.data .data.*) }
  .bss : ALIGN(4096) { *(.bss .bss.*) *(COMMON) }
  _end = .;
  /DISCARD/ : { *(.note.*) *(.comment) *(.ARM.attributes) }
}
ASSERT(_end <= 0x00300000, "the root pager does not fit below the root task")
