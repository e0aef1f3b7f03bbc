/* The kernel-stack half of the context switch.
 * r0: previous context, r1: where its stack pointer goes, r2: the target's
 * saved stack pointer. The target's frame holds r3-r11 and its resume
 * address; a new context's resume address is its first-entry routine. */

	.text
	.arm
	.global	context_switch_stack
	.type	context_switch_stack, %function
context_switch_stack:
	push	{r3-r11, lr}
	str	sp, [r1]
	mov	sp, r2
	bl	context_switched_in
	pop	{r3-r11, pc}
	.size	context_switch_stack, . - context_switch_stack

/* The same for a previous context that keeps nothing on its stack (its
 * resume frame is prepared): r0: previous context, r1: the target's saved
 * stack pointer. */
	.global	context_switch_to
	.type	context_switch_to, %function
context_switch_to:
	mov	sp, r1
	bl	context_switched_in
	pop	{r3-r11, pc}
	.size	context_switch_to, . - context_switch_to
