/* A test module: a small static ELF program. Started in the root-pager or
 * root-task slot it waits for ever in an open receive, as a server that
 * never gets a request; its data and BSS give the boot loader's load pass
 * something to copy and to clear. */
	.syntax unified
	.arm

#define OPEN_WAIT	0xfffff806	/* no capability, receive, open wait */
#define INVOKE		0xfffffff4

	.text
	.globl	_start
_start:
	mov	r0, #0			/* tag: no words, no items */
	ldr	r2, =OPEN_WAIT
	mov	r3, #0			/* no time-out */
	mov	r4, #0
	ldr	r5, =INVOKE
	blx	r5
	b	_start

	.data
	.word	0x600df00d

	.bss
	.space	4096
