/* The exception vector page, linked to run at 0xffff0000 (high vectors).
 * Every entry builds a Trap_state on the SVC stack: for an entry from user
 * mode that is the top of the thread page. Kernel code elsewhere relies on
 * the fixed offsets below (.org): the system-call table at 0x1a0 and the
 * stubs that a thread's frame is pointed at (0x1b0, 0x200, 0x460).
 *
 * Handlers live in the kernel text, out of branch range from here, so they
 * are always called through a register. */

	.syntax unified
	.arm
	.arch	armv7-a

#include "trap_state.h"
#include "trap_error.h"

#define MODE_SVC		0x13

/* The current context is the stack pointer with its low 12 bits cleared;
 * its state word follows the virtual-table pointer. */
#define CTX_STATE		4
#define THREAD_CANCEL		0x80
#define THREAD_ALIEN_OR_VCPU	0x810000
#define THREAD_DEALIEN		0x20000

/* Entry: the return address (lr, already adjusted) and the interrupted
 * status onto the SVC stack (pc, psr words), SVC mode with IRQ and FIQ
 * masked, the SVC link register into klr, usp and ulr reserved. */
.macro	ENTRY_FRAME
	clrex
	srsdb	sp!, #MODE_SVC
	cpsid	if, #MODE_SVC
	str	lr, [sp, #-4]!
	sub	sp, sp, #8
.endm

/* r0-r3 and r12 into their words; r4-r11 and pfa, error reserved. */
.macro	SAVE_SCRATCH
	str	r12, [sp, #-4]!
	sub	sp, sp, #32
	stmdb	sp!, {r0-r3}
	sub	sp, sp, #8
.endm

.macro	SAVE_ALL
	stmdb	sp!, {r0-r12}
	sub	sp, sp, #8
.endm

/* Fill in r4-r11 of a frame begun by SAVE_SCRATCH. */
.macro	COMPLETE_FRAME
	add	r0, sp, #TS_R4
	stmia	r0, {r4-r11}
.endm

/* Call through reg with the stack aligned to 8 bytes; the unaligned stack
 * pointer is kept below and restored. Arguments in r0-r3; uses r12. */
.macro	CALL_R reg
	mov	r12, sp
	bic	sp, sp, #7
	str	r12, [sp, #-8]!
	blx	\reg
	ldr	sp, [sp]
.endm

.macro	CALL fn
	ldr	lr, =\fn
	CALL_R	lr
.endm

/* Exception return with sp at the klr word: returning to a privileged
 * mode needs its link register back. */
.macro	EXC_RETURN
	ldr	lr, [sp, #TS_PSR - TS_KLR]
	tst	lr, #0xf			/* user mode is 0x10 */
	ldrne	lr, [sp]
	add	sp, sp, #4
	rfeia	sp!
.endm

/* Return from a frame of which only r0-r3 and r12 were saved. */
.macro	EXIT_SCRATCH
	add	sp, sp, #TS_R0
	ldmia	sp, {r0-r3}
	ldr	r12, [sp, #TS_R12 - TS_R0]
	add	sp, sp, #TS_KLR - TS_R0
	EXC_RETURN
.endm

	.section .vect, "ax"
	.balign	4096
	.globl	vect_base
vect_base:
	nop					/* 0x00 reset: into the next word */
	b	vect_undef			/* 0x04 */
	b	vect_svc			/* 0x08 */
	b	vect_prefetch_abort		/* 0x0c */
	b	vect_data_abort			/* 0x10 */
	nop					/* 0x14 never taken */
	b	vect_irq			/* 0x18 */
	b	vect_irq			/* 0x1c FIQ, handled like IRQ */

vect_irq:
	sub	lr, lr, #4
	ENTRY_FRAME
	SAVE_SCRATCH
	CALL	irq_handler
	EXIT_SCRATCH

vect_undef:
	ENTRY_FRAME
	SAVE_ALL
	mov	r0, #TRAP_ERR_UNDEF
	b	slow_trap

/* Common exit, also the way into user mode of a new thread: sp at a
 * complete frame. */
	.globl	vect_exception_return
	.type	vect_exception_return, %function
vect_exception_return:
	add	sp, sp, #TS_R0
	ldmia	sp!, {r0-r12}
	add	sp, sp, #TS_KLR - TS_USP
	EXC_RETURN

vect_data_abort:
	sub	lr, lr, #8
	ENTRY_FRAME
	SAVE_SCRATCH
	mov	r0, sp
	mrc	p15, 0, r1, c5, c0, 0		/* DFSR */
	mrc	p15, 0, r2, c6, c0, 0		/* DFAR */
	CALL	trap_set_data_abort
	ldmia	sp, {r0, r1}			/* pfa, error */
	ldr	r2, [sp, #TS_PC]
	mov	r3, sp
	b	page_fault

	.ltorg

	.org	0x1a0
/* Indexed by the negated return address of the svc: 0xfffffff8 (the svc
 * at 0xfffffff4) is entry 2, 0xfffffff4 (at 0xfffffff0) entry 3. */
	.globl	sys_call_table
sys_call_table:
	.word	0
	.word	0
	.word	vect_sys_invoke
	.word	vect_sys_mem_op

	.org	0x1b0
/* Reached through the exit with the thread's user pc and psr kept in its
 * exception continuation: raise the exception the thread was asked for. */
vect_exc_trigger_stub:
	sub	sp, sp, #8			/* pc, psr: from the continuation */
	str	lr, [sp, #-4]!
	sub	sp, sp, #8
	stmdb	sp!, {r0-r12}
	mov	r0, #TRAP_ERR_EXC_TRIGGER
	str	r0, [sp, #-4]!
	sub	sp, sp, #4
	mov	r0, sp
	CALL	vect_exception_trigger
	b	vect_exception_return

	.ltorg

	.org	0x200
/* Reached through the exit by a killed thread, with sp at the top of its
 * page. Its stack starts below the return frame: a switch away saves the
 * user SP and LR into that frame. */
vect_kill_stub:
	sub	sp, sp, #TS_SIZE
	ldr	lr, =vect_kill_self
	blx	lr

vect_svc:
	ENTRY_FRAME
	SAVE_ALL
	/* Only the two word-aligned svc return addresses of the system-call
	 * page take the fast path. */
	rsb	r0, lr, #0
	sub	r1, r0, #8
	cmp	r1, #4
	bhi	svc_foreign
	tst	r0, #3
	bne	svc_foreign
	add	r1, sp, #TS_PC
	stmia	r1, {lr}^			/* return straight to the caller */
	lsr	r3, sp, #12
	lsl	r3, r3, #12
	ldr	r2, [r3, #CTX_STATE]
	bic	r2, r2, #THREAD_CANCEL
	str	r2, [r3, #CTX_STATE]
	tst	r2, #THREAD_ALIEN_OR_VCPU
	bne	svc_alien
	adr	r1, sys_call_table
	ldr	r1, [r1, r0]
	mov	r0, sp
	CALL_R	r1
	b	vect_exception_return

svc_alien:
	tst	r2, #THREAD_DEALIEN
	beq	1f
	bic	r2, r2, #THREAD_DEALIEN		/* allowed once: run it, report after */
	str	r2, [r3, #CTX_STATE]
	adr	r1, sys_call_table
	ldr	r1, [r1, r0]
	mov	r0, sp
	CALL_R	r1
	ldr	r0, =TRAP_ERR_ALIEN_AFTER
	b	slow_trap
1:	sub	r0, lr, #4			/* the svc repeats after the reply */
	str	r0, [sp, #TS_PC]
	add	r1, sp, #TS_ULR
	stmia	r1, {lr}^
	mov	r0, #TRAP_ERR_ALIEN_BEFORE
	b	slow_trap

svc_foreign:
	mov	r0, #TRAP_ERR_SVC
/* r0: the error word of a complete frame at sp. */
slow_trap:
	str	r0, [sp, #TS_ERROR]
	mov	r0, sp
	CALL	vect_slow_trap
	b	vect_exception_return

vect_prefetch_abort:
	sub	lr, lr, #4
	ENTRY_FRAME
	SAVE_SCRATCH
	ldr	r0, [sp, #TS_PSR]
	tst	r0, #0xf
	bne	kernel_prefetch_abort
	mov	r0, sp
	mrc	p15, 0, r1, c5, c0, 1		/* IFSR */
	mrc	p15, 0, r2, c6, c0, 2		/* IFAR */
	CALL	trap_set_prefetch_abort
	ldmia	sp, {r0, r1}			/* pfa, error */
	mov	r2, r0				/* the faulting pc */
	mov	r3, sp

/* r0-r3: pfa, error, pc, frame. Resolved: repeat the faulting instruction;
 * else the slow-trap path gets the completed frame. */
page_fault:
	CALL	vect_page_fault
	cmp	r0, #0
	beq	1f
	EXIT_SCRATCH
1:	COMPLETE_FRAME
	mov	r0, sp
	CALL	vect_slow_trap
	b	vect_exception_return

kernel_prefetch_abort:
	COMPLETE_FRAME
	mov	r0, sp
	mrc	p15, 0, r1, c5, c0, 1		/* IFSR */
	mrc	p15, 0, r2, c6, c0, 2		/* IFAR */
	CALL	trap_set_prefetch_abort
	mov	r0, sp
	CALL	vect_kernel_prefetch_abort

	.ltorg

	.org	0x460
/* Reached through the exit with the thread's user state live: hand it to
 * the vCPU state area and leave to the vCPU entry with its stack. */
vect_vcpu_entry:
	sub	sp, sp, #8
	str	lr, [sp, #-4]!
	sub	sp, sp, #8
	SAVE_ALL
	add	r0, sp, #TS_USP
	stmia	r0, {sp, lr}^
	mov	r0, sp
	CALL	vect_vcpu_upcall
	add	r0, sp, #TS_USP
	ldmia	r0, {sp, lr}^
	b	vect_exception_return

/* A context that is dead was scheduled. */
	.globl	vect_dead_context_trap
	.type	vect_dead_context_trap, %function
vect_dead_context_trap:
	sub	sp, sp, #TS_SIZE
	mov	r0, sp
	CALL	vect_dead_context

/* Debugger entries, called as functions by kernel code (arguments in r0,
 * r1): a complete frame of the caller's state, then back to the caller. */
.macro	KMON_ENTRY name, code
	.globl	\name
	.type	\name, %function
\name:
	sub	sp, sp, #TS_SIZE - TS_USP	/* usp, ulr, klr, pc, psr */
	str	lr, [sp, #TS_KLR - TS_USP]
	str	lr, [sp, #TS_PC - TS_USP]
	stmdb	sp!, {r0-r12}
	mrs	r0, cpsr
	str	r0, [sp, #TS_PSR - TS_R0]
	add	r0, sp, #TS_SIZE - TS_R0	/* the caller's stack pointer */
	str	r0, [sp, #TS_USP - TS_R0]
	mvn	r0, #0				/* no fault address */
	ldr	r1, =\code
	stmdb	sp!, {r0, r1}
	b	kmon_entry
.endm

	KMON_ENTRY kmon_enter_text, TRAP_ERR_KMON_TEXT
	KMON_ENTRY kmon_enter_text_len, TRAP_ERR_KMON_TEXT_LEN
	KMON_ENTRY kmon_enter_sequence, TRAP_ERR_KMON_SEQUENCE
	KMON_ENTRY kernel_debug_ipi_entry, TRAP_ERR_KMON_STOP

kmon_entry:
	mov	r0, sp
	CALL	vect_kernel_trap
	ldr	r0, [sp, #TS_PSR]
	msr	cpsr_fsxc, r0
	ldr	lr, [sp, #TS_KLR]
	add	sp, sp, #TS_R0
	ldmia	sp, {r0-r12}
	ldr	sp, [sp, #TS_USP - TS_R0]
	bx	lr

	.ltorg
