/* The boot loader runs at its link address with the MMU off; the module
 * payload (.data.m) closes the loaded image. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
  . = 0x01000000;

  .text : {
    KEEP(*(.text.crt0))
    *(.text .text.*)
  }

  .rodata : ALIGN(8) {
    *(.rodata .rodata.*)
  }

  .ARM.exidx : {
    *(.ARM.exidx*)
  }

  .init_array : ALIGN(4) {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }

  .data : ALIGN(8) {
    __PLATFORMS_BEGIN = .;
    KEEP(*(.platformdata))
    __PLATFORMS_END = .;
    KEEP(*(.data.image_info))
    *(.data)
    *(.data.[!m]*)
    *(.data.m?*)
    . = ALIGN(8);
  }
  /* The BSS lies inside the boot loader's own part, so that [_start, _end)
   * is the program and the module payload follows it. */
  .bss (NOLOAD) : ALIGN(8) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
  }
  _end = .;
  _bootstrap_code_end = .;

  .data.m : ALIGN(4096) {
    _module_data_start = .;
    KEEP(*(.data.m))
    . = ALIGN(4);
  }
  _image_end = .;

  /DISCARD/ : {
    *(.note.*) *(.comment) *(.ARM.attributes)
  }
}
