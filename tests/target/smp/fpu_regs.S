/* The FPU registers as the FPU tests use them: all 32 double registers
 * filled, held across a wait in the kernel, and read back; and reads of the
 * identification registers, which user mode cannot do itself (the kernel
 * emulates them). */
	.syntax unified
	.arm
	.fpu	neon-vfpv4

	.text

/* void fpu_fill_wait_dump(uint64_t const in[32], uint64_t out[32],
 *                         uint32_t timeouts)
 * Loads d0-d31 from in, waits in a closed receive from the own thread with
 * the given timeouts, and stores d0-d31 to out. Nothing between the load
 * and the store touches the registers but the kernel. */
	.globl	fpu_fill_wait_dump
	.type	fpu_fill_wait_dump, %function
fpu_fill_wait_dump:
	push	{r1, r4, r5, lr}	@ r5: the stack stays 8-byte aligned
	vldmia	r0!, {d0-d15}
	vldmia	r0, {d16-d31}
	mov	r3, r2			@ timeouts
	mov	r0, #0			@ no words
	ldr	r2, =0x802		@ closed receive from the own thread
	mov	r4, #0
	mov	lr, pc
	mvn	pc, #0xb		@ invoke
	pop	{r1}
	vstmia	r1!, {d0-d15}
	vstmia	r1, {d16-d31}
	pop	{r4, r5, pc}
	.ltorg
	.size	fpu_fill_wait_dump, . - fpu_fill_wait_dump

/* uint32_t fpu_fpsid(void) */
	.globl	fpu_fpsid
	.type	fpu_fpsid, %function
fpu_fpsid:
	vmrs	r0, fpsid
	bx	lr
	.size	fpu_fpsid, . - fpu_fpsid

/* uint32_t fpu_mvfr0(void) */
	.globl	fpu_mvfr0
	.type	fpu_mvfr0, %function
fpu_mvfr0:
	vmrs	r0, mvfr0
	bx	lr
	.size	fpu_mvfr0, . - fpu_mvfr0
