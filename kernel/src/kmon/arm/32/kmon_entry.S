/* The debugger's stack switch and its resume points after a trap inside
 * the debugger. */

	.syntax unified
	.arm
	.arch	armv7-a

	.text

/* Mword kmon_call_on_stack(Trap_state *ts, unsigned cpu, Address stack,
 *                          Mword (*fn)(Trap_state *, unsigned)) */
	.globl	kmon_call_on_stack
	.type	kmon_call_on_stack, %function
kmon_call_on_stack:
	push	{r4, lr}
	mov	r4, sp
	mov	sp, r2
	blx	r3
	mov	sp, r4
	pop	{r4, pc}

/* int kmon_save_context(Kmon_context *c): r4-r11, sp, lr; returns 0. */
	.globl	kmon_save_context
	.type	kmon_save_context, %function
kmon_save_context:
	stmia	r0!, {r4-r11}
	str	sp, [r0], #4
	str	lr, [r0]
	mov	r0, #0
	bx	lr

/* void kmon_resume_context(Kmon_context const *c, int value): returns from
 * the kmon_save_context that filled c, with value. */
	.globl	kmon_resume_context
	.type	kmon_resume_context, %function
kmon_resume_context:
	ldmia	r0!, {r4-r11}
	ldr	sp, [r0], #4
	ldr	lr, [r0]
	movs	r0, r1
	moveq	r0, #1
	bx	lr
