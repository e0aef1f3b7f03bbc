/* Programs in the root pager's and the root task's slot, linked at
 * PROGRAM_BASE and kept below PROGRAM_LIMIT (both given with --defsym). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
EXTERN(_start)

SECTIONS
{
  . = PROGRAM_BASE;
  .text : { KEEP(*(.text.qk_start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) }
  .data : ALIGN(4096) { *(.data .data.*) }
  .bss : ALIGN(4096) { *(.bss .bss.*) *(COMMON) }
  _end = .;
  /DISCARD/ : { *(.note.*) *(.comment) *(.ARM.attributes) }
}
ASSERT(_end <= PROGRAM_LIMIT, "the program does not fit its slot")
