/* Physical start code of the test kernel; the boot loader jumps to the ELF
 * entry with the MMU off and hands nothing in registers. */
	.syntax unified
	.arm

	.section .boot, "ax"
	.org	0x230
	.globl	_start
_start:
	ldr	sp, =stack_top
	bl	kernel_main
1:	b	1b

	.section .bss.stack, "aw", %nobits
	.balign	8
	.space	8192
stack_top:
