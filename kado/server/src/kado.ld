/* The root task runs at its physical addresses, which the root pager maps
 * one to one. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
EXTERN(_start)

SECTIONS
{
  . = KADO_BASE;
  .text : {
    KEEP(*(.text.qk_start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) }
  .ARM.exidx : {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  }
  .eh_frame : { KEEP(*(.eh_frame)) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .fini_array : {
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  }
  __preinit_array_start = .;
  __preinit_array_end = .;
  .data : ALIGN(4096) { *(.data .data.*) }
  .bss : ALIGN(4096) {
    __bss_start__ = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end__ = .;
  }
  . = ALIGN(4096);
  _end = .;
  end = .;
  /DISCARD/ : { *(.note.*) *(.comment) *(.ARM.attributes) }
}
ASSERT(_end <= KADO_LIMIT, "the root task does not fit its slot")
