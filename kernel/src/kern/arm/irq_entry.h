#pragma once
// The interrupt entry of the vector page (IRQ and FIQ) calls this with IRQs
// masked and r0-r3, r12 saved: the per-core dispatch of this CPU's pending
// interrupts.

extern "C" void irq_handler();
