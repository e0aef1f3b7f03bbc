/* The kernel's physical-mode start: entered from the boot loader on CPU 0
 * with the MMU off. Builds the first page table (the image's megabytes at
 * 0xf0000000 and identity-mapped), turns the MMU on and enters the kernel at
 * its virtual entry. */

	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt
	.arch_extension sec

#define SECTION_GLOBAL	0x1040a		/* section, TEX-remap index 2, priv RW, shareable */
#define SECTION_LOCAL	0x3040a		/* the same, not global */
#define KERNEL_VIRT	0xf0000000
#define TTBR_ATTRS	0x6a
#define SCTLR_KERNEL	0x10c5387d
#define PRRR_VALUE	0xff0a0028
#define NMRR_VALUE	0x00100010

	.section .phys, "ax"
	.globl	phys_boot_info
phys_boot_info:
	.word	_kernel_virt_entry	/* virtual entry of the kernel */
	.word	_kip_virt		/* virtual address of the KIP */
	.word	_image_phys_start	/* physical start of the image */
	.word	_image_phys_end		/* physical end of the image */
	.word	kernel_page_directory		/* virtual address of the first-level table */
	.globl	phys_load_offset
phys_load_offset:
	.word	0

	/* The entry the boot loader jumps to, at physical 0x1230. */
	.org	0x230
	.globl	_start_phys
_start_phys:
	adr	sp, phys_stack_top

	/* Load offset: where this code runs against where it was linked. */
	adr	r4, _start_phys
	ldr	r5, =_start_phys
	subs	r4, r4, r5
	beq	1f
	adr	r0, phys_load_offset
	str	r4, [r0]
	adr	r0, phys_boot_info
	ldr	r1, [r0, #8]
	add	r1, r1, r4
	str	r1, [r0, #8]
	ldr	r1, [r0, #12]
	add	r1, r1, r4
	str	r1, [r0, #12]
1:
	ldr	r0, =PRRR_VALUE
	mcr	p15, 0, r0, c10, c2, 0
	ldr	r0, =NMRR_VALUE
	mcr	p15, 0, r0, c10, c2, 1

	/* Leave HYP mode for SVC mode, IRQ and FIQ masked, keeping sp and lr. */
	mrs	r0, cpsr
	and	r5, r0, #0x1f
	cmp	r5, #0x1a
	bne	2f
	bic	r0, r0, #0xff
	orr	r0, r0, #0xd3
	msr	spsr_hyp, r0
	adr	r1, 2f
	msr	elr_hyp, r1
	mov	r2, sp
	mov	r3, lr
	eret
2:	cmp	r5, #0x1a
	moveq	sp, r2
	moveq	lr, r3

	/* r6: physical table, r7: first megabyte, r8: end megabyte */
	adr	r0, phys_boot_info
	ldr	r6, [r0, #16]
	sub	r6, r6, #KERNEL_VIRT
	add	r6, r6, r4
	ldr	r7, [r0, #8]
	lsr	r7, r7, #20
	lsl	r7, r7, #20
	ldr	r8, [r0, #12]
	ldr	r9, =0xfffff
	add	r8, r8, r9
	lsr	r8, r8, #20
	lsl	r8, r8, #20
	mov	r9, r7
3:	cmp	r9, r8
	bhs	4f
	sub	r10, r9, r7
	add	r10, r10, #KERNEL_VIRT
	lsr	r10, r10, #20
	ldr	r11, =SECTION_GLOBAL
	orr	r11, r11, r9
	str	r11, [r6, r10, lsl #2]
	lsr	r10, r9, #20
	ldr	r11, =SECTION_LOCAL
	orr	r11, r11, r9
	str	r11, [r6, r10, lsl #2]
	add	r9, r9, #0x100000
	b	3b
4:
	bl	phys_cache_clean_inv_all

	mov	r0, #0
	mcr	p15, 0, r0, c13, c0, 1		/* CONTEXTIDR */
	mcr	p15, 0, r0, c2, c0, 2		/* TTBCR */
	mcr	p15, 0, r0, c8, c7, 0		/* TLBIALL */
	ldr	r0, =0x55555555
	mcr	p15, 0, r0, c3, c0, 0		/* DACR: every domain client */
	orr	r0, r6, #TTBR_ATTRS
	mcr	p15, 0, r0, c2, c0, 0		/* TTBR0 */
	dsb
	ldr	r0, =SCTLR_KERNEL
	mcr	p15, 0, r0, c1, c0, 0
	isb

	adr	r0, phys_boot_info
	ldr	r0, [r0]
	bx	r0

/* Clean and invalidate the data cache by set/way up to the level of
 * coherence, then invalidate the instruction cache. Uses r0-r3, r9-r12. */
	.globl	phys_cache_clean_inv_all
phys_cache_clean_inv_all:
	push	{r4-r11}
	dmb
	mrc	p15, 1, r0, c0, c0, 1		/* CLIDR */
	ands	r3, r0, #0x07000000
	lsr	r3, r3, #23			/* 2 * level of coherence */
	beq	9f
	mov	r10, #0				/* 2 * current level */
5:	add	r2, r10, r10, lsr #1
	lsr	r1, r0, r2
	and	r1, r1, #7			/* cache type of this level */
	cmp	r1, #2
	blt	8f				/* no data cache here */
	mcr	p15, 2, r10, c0, c0, 0		/* CSSELR */
	isb
	mrc	p15, 1, r1, c0, c0, 0		/* CCSIDR */
	and	r2, r1, #7
	add	r2, r2, #4			/* log2 line size */
	movw	r4, #0x3ff
	ands	r4, r4, r1, lsr #3		/* ways - 1 */
	clz	r5, r4				/* way shift */
	movw	r7, #0x7fff
	ands	r7, r7, r1, lsr #13		/* sets - 1 */
6:	mov	r9, r4
7:	orr	r11, r10, r9, lsl r5
	orr	r11, r11, r7, lsl r2
	mcr	p15, 0, r11, c7, c14, 2		/* DCCISW */
	subs	r9, r9, #1
	bge	7b
	subs	r7, r7, #1
	bge	6b
8:	add	r10, r10, #2
	cmp	r3, r10
	bgt	5b
9:	mov	r10, #0
	mcr	p15, 2, r10, c0, c0, 0
	dsb
	isb
	mcr	p15, 0, r10, c7, c5, 0		/* ICIALLU */
	dsb
	isb
	pop	{r4-r11}
	bx	lr

	.ltorg
	.balign	8
	.space	256
phys_stack_top:

/* The kernel's virtual entry: the first word of the kernel text. */
	.section .text.kernel_entry, "ax"
	.globl	_kernel_entry
_kernel_entry:
	ldr	sp, =boot_stack_top
	bl	start_kernel
1:	b	1b

	.section .bss.boot_stack, "aw", %nobits
	.balign	8
boot_stack:
	.space	8192
	.globl	boot_stack_top
boot_stack_top:
