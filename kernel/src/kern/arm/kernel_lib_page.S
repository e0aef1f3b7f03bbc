/* The kernel library page: atomic helpers that user programs call at
 * 0xffffe000 (ARM code, arguments in r0-r2, result in r0). The page holds
 * nothing else, as it is readable by every program. */

	.syntax unified
	.arm
	.arch	armv7-a

	.section .text.kernel_lib_page, "ax"
	.balign	4096
	.globl	kernel_lib_page
kernel_lib_page:
/* 0x000: r0 = *r0 += r1. */
1:	ldrex	r2, [r0]
	add	r2, r2, r1
	strex	r3, r2, [r0]
	teq	r3, #0
	bne	1b
	mov	r0, r2
	mov	pc, lr

/* 0x100: if *r0 == r1 then *r0 = r2, r0 = 1; else r0 = 0. */
	.org	kernel_lib_page + 0x100
1:	ldrex	r3, [r0]
	teq	r3, r1
	bne	2f
	strex	r3, r2, [r0]
	teq	r3, #0
	bne	1b
	mov	r0, #1
	mov	pc, lr
2:	clrex
	mov	r0, #0
	mov	pc, lr

/* 0x200: r0 = the old *r0, *r0 = r1. */
	.org	kernel_lib_page + 0x200
1:	ldrex	r2, [r0]
	strex	r3, r1, [r0]
	teq	r3, #0
	bne	1b
	mov	r0, r2
	mov	pc, lr

	.balign	4096
	.size	kernel_lib_page, . - kernel_lib_page
