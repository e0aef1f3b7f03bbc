// Entry of the dependency smoke test: CPU 0, SVC mode, MMU off, loaded at
// 0x00010000. Sets up a stack, clears .bss and runs the test, which ends by
// resetting the board.
    .section .text.start, "ax"
    .arm
    .global _start
_start:
    ldr     sp, =__stack_top
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bl      deps_smoke_main
2:  wfe
    b       2b
