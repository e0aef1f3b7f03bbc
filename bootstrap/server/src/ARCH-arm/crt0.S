/* Entry of the boot image: the firmware (or the emulator) loads the whole
 * image and enters its first word with the MMU off. */

	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt
	.fpu vfpv3

	.section .text.crt0, "ax"
	.globl _start
_start:
	/* The image header read by the firmware. */
	.rept 8
	nop
	.endr
	b	relocate
	.word	0x016f2818		/* ARM Linux image magic */
	.word	_start			/* link address */
	.word	_image_end		/* end of the whole image */

relocate:
	adr	r4, _start
	ldr	r5, =_start
	cmp	r4, r5
	beq	run

	/* Running elsewhere: caches off, then copy from run to the end of the
	 * image to the link address. */
	mov	r6, #0
	mcr	p15, 0, r6, c7, c5, 0		/* ICIALLU */
	mrc	p15, 0, r6, c1, c0, 0
	bic	r6, r6, #(1 << 12)		/* I */
	bic	r6, r6, #(1 << 2)		/* C */
	mcr	p15, 0, r6, c1, c0, 0
	isb

	adr	r6, run				/* source */
	ldr	r7, =run			/* destination */
	ldr	r9, =_image_end
	sub	r8, r9, r7			/* length */
	cmp	r7, r6
	bls	copy_forward

	/* Destination above the source: copy from the end downwards, four
	 * words a step while they last, then word by word. */
	add	r6, r6, r8
	add	r11, r7, #16
1:	cmp	r9, r11
	blo	2f
	ldmdb	r6!, {r3, r10, r12, lr}
	stmdb	r9!, {r3, r10, r12, lr}
	b	1b
2:	cmp	r9, r7
	bls	3f
	ldr	r10, [r6, #-4]!
	str	r10, [r9, #-4]!
	b	2b
3:	bx	r7

copy_forward:
	/* Destination below: run a forward copy loop placed at the link address,
	 * in front of the range it copies, so it cannot overwrite itself. */
	adr	r10, fwd_loop
	mov	r11, r5
	.rept 5
	ldr	r12, [r10], #4
	str	r12, [r11], #4
	.endr
	mcr	p15, 0, r12, c7, c5, 0		/* ICIALLU */
	isb
	mov	r11, r7
	bx	r5

fwd_loop:
	ldr	r10, [r6], #4
	str	r10, [r7], #4
	cmp	r7, r9
	blo	fwd_loop			/* relative: also right in the copy */
	bx	r11

	.globl _cpu_boot_start
_cpu_boot_start:
run:
	/* Only CPU 0 goes on; the others, if they enter here, park. */
	mrc	p15, 0, r4, c0, c0, 0		/* MIDR */
	ubfx	r5, r4, #4, #12			/* part number */
	movw	r6, #0xb02
	cmp	r5, r6
	beq	check_cpu
	ubfx	r6, r5, #8, #4
	cmp	r6, #0xc
	beq	check_cpu
	cmp	r6, #0xd
	bne	boot_cpu
check_cpu:
	mrc	p15, 0, r6, c0, c0, 5		/* MPIDR */
	ands	r6, r6, #0xf
	beq	boot_cpu
	mrc	p15, 0, r6, c1, c0, 0
	orr	r6, r6, #(1 << 12)
	mcr	p15, 0, r6, c1, c0, 0
	msr	cpsr_c, #0xd3
park:	wfi
	b	park
	.globl _cpu_boot_end
_cpu_boot_end:

boot_cpu:
	/* Full access to coprocessors 10 and 11; enable the FPU if it took. */
	mrc	p15, 0, r6, c1, c0, 2
	orr	r6, r6, #(0xf << 20)
	mcr	p15, 0, r6, c1, c0, 2
	isb
	mrc	p15, 0, r6, c1, c0, 2
	and	r6, r6, #(0xf << 20)
	cmp	r6, #(0xf << 20)
	bne	1f
	mov	r6, #0x40000000
	vmsr	fpexc, r6
1:
	ldr	sp, =crt0_stack_high
	bl	__main
2:	b	2b

	.ltorg

/* Leaves HYP mode for SVC mode (asynchronous aborts masked) by an exception
 * return to the caller, keeping the stack pointer; HYP mode has no banked
 * link register of its own, so it is carried over in r2. */
	.section .text.cpu_leave_hyp, "ax"
	.globl cpu_leave_hyp
cpu_leave_hyp:
	mov	r1, sp
	mov	r2, lr
	mrs	r0, cpsr
	bic	r0, r0, #0x1f
	orr	r0, r0, #0x13
	orr	r0, r0, #0x100
	msr	spsr_hyp, r0
	adr	r0, 1f
	msr	elr_hyp, r0
	eret
1:	mov	sp, r1
	bx	r2

	.section .bss.crt0_stack, "aw", %nobits
	.balign 8
	.globl crt0_stack_low, crt0_stack_high
crt0_stack_low:
	.space	8192
crt0_stack_high:
