/* The entry of the application CPUs: started through their mailbox at the
 * trampoline's physical address with the MMU off. Position independent until
 * the MMU is on; then one CPU at a time continues on the trampoline stack. */

	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt
	.arch_extension mp

	.section .mp_tramp, "ax"
	.globl	_tramp_mp_entry
_tramp_mp_entry:
	mrs	r0, cpsr
	and	r1, r0, #0x1f
	cmp	r1, #0x1a
	bne	1f
	mov	r0, #0x1d3
	msr	spsr_hyp, r0
	adr	r1, 1f
	msr	elr_hyp, r1
	eret
1:	cpsid	aif
	adr	r0, _tramp_mp_entry
	mcr	p15, 0, r0, c7, c10, 1		/* clean one data-cache line */
	dsb
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		/* ICIALLU */
	mcr	p15, 0, r0, c7, c5, 6		/* BPIALL */
	isb
	dsb

	mrc	p15, 0, r0, c1, c0, 1		/* ACTLR: take part in coherency */
	orr	r0, r0, #0x20
	mcr	p15, 0, r0, c1, c0, 1

	adr	r4, _tramp_mp_init_sctlr
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		/* TLBIALL */
	ldr	r0, [r4, #8]
	mcr	p15, 0, r0, c3, c0, 0		/* DACR */
	mov	r0, #0
	mcr	p15, 0, r0, c13, c0, 1		/* CONTEXTIDR */
	ldr	r0, [r4, #12]
	mcr	p15, 0, r0, c2, c0, 2		/* TTBCR */
	ldr	r1, [r4, #16]
	mcr	p15, 0, r1, c10, c2, 0		/* PRRR */
	ldr	r1, [r4, #20]
	mcr	p15, 0, r1, c10, c2, 1		/* NMRR */
	mov	r1, #0
	mcr	p15, 0, r1, c8, c7, 0		/* TLBIALL */
	ldr	r2, [r4, #4]
	tst	r0, #0x80000000
	mov	r3, #0
	mcrrne	p15, 0, r2, r3, c2		/* TTBR0, 64-bit */
	mcreq	p15, 0, r2, c2, c0, 0		/* TTBR0, 32-bit */
	isb
	ldr	r0, [r4]
	mcr	p15, 0, r0, c1, c0, 0		/* SCTLR: the MMU goes on */
	isb
	mrc	p15, 0, r0, c2, c0, 0
	ldr	pc, =_tramp_mp_virt

_tramp_mp_virt:
	adr	r4, _tramp_mp_startup_lock
	mov	r1, #2
2:	ldrex	r0, [r4]
	cmp	r0, #0
	wfene
	bne	2b
	strex	r0, r1, [r4]
	cmp	r0, #0
	bne	2b
	dmb
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		/* TLBIALL */
	dsb
	isb
	ldr	sp, =_tramp_mp_stack_top
	bl	boot_ap_cpu
3:	b	3b

	.ltorg

	.balign	4
	.globl	_tramp_mp_init_sctlr
_tramp_mp_init_sctlr:
	.word	0		/* SCTLR */
	.word	0		/* TTBR0 */
	.word	0		/* DACR */
	.word	0		/* TTBCR */
	.word	0		/* PRRR */
	.word	0		/* NMRR */
	.globl	_tramp_mp_startup_lock
_tramp_mp_startup_lock:
	.word	0

	.balign	8
	.globl	_tramp_mp_stack
_tramp_mp_stack:
	.space	1024
	.globl	_tramp_mp_stack_top
_tramp_mp_stack_top:
