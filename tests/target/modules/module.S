/* A test module: a small static ELF program that the boot loader loads but
 * never runs. Its code and data give the load pass something to copy and
 * its BSS something to clear. */
	.syntax unified
	.arm

	.text
	.globl	_start
_start:
	b	_start

	.data
	.word	0x600df00d

	.bss
	.space	4096
