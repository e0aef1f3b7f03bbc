/* The user-callable clock routines of the KIP. They are copied to KIP
 * offsets 0x900 and 0x980 and find the clock field (KIP offset 0xa0) from
 * their own address; both return a 64-bit value in r0 (low) and r1. */

	.section .rodata.kip_clock_code, "a"
	.arm
	.balign 4

/* Microseconds since boot. */
	.global kip_clock_code_us
kip_clock_code_us:
	sub	r0, pc, #0x800		/* pc reads 0x908: 0x868 past the clock */
	sub	r0, r0, #0x68
	ldrd	r0, r1, [r0]
	bx	lr

/* Nanoseconds: the microseconds times 1000, modulo 2^64. */
	.global kip_clock_code_ns
kip_clock_code_ns:
	sub	r2, pc, #0x800		/* pc reads 0x988: 0x8e8 past the clock */
	sub	r2, r2, #0xe8
	ldrd	r0, r1, [r2]
	mov	r3, #1000
	umull	r2, r12, r0, r3
	mla	r1, r1, r3, r12
	mov	r0, r2
	bx	lr
