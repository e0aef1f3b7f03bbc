/* Entry of the root task: the kernel gives no stack, so the program takes
 * its own and hands over to the start routine. */
	.syntax unified
	.arm

	.section .text.start, "ax"
	.globl	_start
	.type	_start, %function
_start:
	ldr	sp, =kado_stack_top
	mov	fp, #0
	bl	kado_start
1:	b	1b
	.ltorg
	.size	_start, . - _start

	.section .bss.stack, "aw", %nobits
	.balign	8
kado_stack:
	.space	32768
kado_stack_top:

/* The standard library's start and end sequences call these around the
 * constructor and destructor tables; there is nothing else to run. */
	.section .text.init_fini, "ax"
	.globl	_init
	.type	_init, %function
_init:
	bx	lr
	.size	_init, . - _init
	.globl	_fini
	.type	_fini, %function
_fini:
	bx	lr
	.size	_fini, . - _fini

/* The handle of the program's one shared object, for the exit handlers. */
	.section .data.dso_handle, "aw"
	.balign	4
	.globl	__dso_handle
	.hidden	__dso_handle
__dso_handle:
	.word	0
