/* Start of a program that the kernel runs directly: it enters with sp = 0,
 * so the program brings its own stack. The entry registers r0, r1 and sp
 * are kept in qk_start_regs; qk_main gets r0. A returning qk_main leaves
 * the thread blocked for good. A program that needs a larger stack builds
 * this file itself with QK_STACK_SIZE set. */
#ifndef QK_STACK_SIZE
#define QK_STACK_SIZE 16384
#endif
	.syntax unified
	.arm

	.section .text.qk_start, "ax"
	.globl	_start
	.type	_start, %function
_start:
	ldr	r12, =qk_start_regs
	str	r0, [r12]
	str	r1, [r12, #4]
	str	sp, [r12, #8]
	ldr	sp, =qk_stack_top
	bl	qk_main
1:	mov	r0, #0			@ no words
	ldr	r2, =0x802		@ closed receive from itself
	mov	r3, #0			@ no timeout
	mov	lr, pc
	mvn	pc, #0xb		@ invoke
	b	1b
	.ltorg
	.size	_start, . - _start

	.section .bss.qk_start, "aw", %nobits
	.balign	8
	.globl	qk_start_regs
qk_start_regs:
	.space	12
	.balign	8
qk_stack:
	.space	QK_STACK_SIZE
qk_stack_top:
