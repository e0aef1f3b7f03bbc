/* Test modules are linked at MODULE_BASE (given with --defsym). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
  . = MODULE_BASE;
  .text : { *(.text .text.*) }
  .data : ALIGN(4096) { KEEP(*(.data .data.*)) }
  .bss : { KEEP(*(.bss .bss.*)) }
  /DISCARD/ : { *(.note.*) *(.comment) *(.ARM.attributes) }
}
