/* The contents of the system-call page that the kernel maps at 0xfffff000
 * into every address space: every word a supervisor call, except for the
 * user routines at fixed offsets. Sys_call_page::init copies the image into
 * a page of its own. */

	.syntax unified
	.arm
	.arch	armv7-a

#define PAGE_VIRT	0xfffff000

/* Supervisor calls up to offset off of the page. */
.macro	SVC_TO off
	.rept	((\off) - (. - sys_call_page_image)) / 4
	svc	#0
	.endr
.endm

	.section .rodata.sys_call_page, "a"
	.balign	4096
	.globl	sys_call_page_image
sys_call_page_image:
	SVC_TO	0xf00
/* 0xffffff00: r0 = the thread's UTCB address. */
	mrc	p15, 0, r0, c13, c0, 2		/* TPIDRURW */
	mov	pc, lr

	SVC_TO	0xf40
/* 0xffffff40: full-system data memory barrier. */
	dmb	sy
	bx	lr

	SVC_TO	0xf80
/* 0xffffff80: TPIDRURO of the caller := r0, by the thread operation 0x10
 * on the invoking thread itself (tag: label -12, 2 words). */
	push	{r4, lr}
	mrc	p15, 0, r4, c13, c0, 2		/* the UTCB */
	str	r0, [r4, #4]			/* MR1 */
	mov	r2, #0x10
	str	r2, [r4]			/* MR0 */
	mov	r3, #0				/* timeouts: never */
	mvn	r2, #0xfc
	bic	r2, r2, #0x700			/* 0xfffff803: call of itself */
	ldr	r0, 1f
	mov	lr, pc
	mvn	pc, #0xb			/* 0xfffffff4: invoke */
	pop	{r4, pc}
1:	.word	0xfff40002

/* 0xfffffff0 memory operation, 0xfffffff4 invoke: plain supervisor calls
 * whose return addresses select the system-call table entry. */
	SVC_TO	0x1000
	.size	sys_call_page_image, . - sys_call_page_image
