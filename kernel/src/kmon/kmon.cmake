# The kernel debugger: command framework, screen and input routines,
# formatters and the push console run on the host too; the entry, the
# loop and the modules only on the board.
list(APPEND KERNEL_PORTABLE_SOURCES
  ${KERNEL_SRC}/kmon/kmon_term.cc
  ${KERNEL_SRC}/kmon/kmon_cmd.cc
  ${KERNEL_SRC}/kmon/kmon_input.cc
  ${KERNEL_SRC}/kmon/kmon_screen.cc
  ${KERNEL_SRC}/kmon/kmon_format.cc
  ${KERNEL_SRC}/kmon/string_buffer.cc
  ${KERNEL_SRC}/kmon/push_console.cc
  ${KERNEL_SRC}/kmon/console_buffer.cc
  ${KERNEL_SRC}/kmon/kmon_kobject_names.cc
  ${KERNEL_SRC}/kmon/kmon_bp.cc
  ${KERNEL_SRC}/kmon/simple_heap.cc
  ${KERNEL_SRC}/kmon/kmon_list.cc
  ${KERNEL_SRC}/kmon/kmon_regex.cc
  ${KERNEL_SRC}/kmon/kmon_table.cc
  ${KERNEL_SRC}/lib/libk/kregex.cc)

list(APPEND KERNEL_TARGET_SOURCES
  ${KERNEL_SRC}/kmon/kmon.cc
  ${KERNEL_SRC}/kmon/kmon_categories.cc
  ${KERNEL_SRC}/kmon/kmon_general.cc
  ${KERNEL_SRC}/kmon/kmon_options.cc
  ${KERNEL_SRC}/kmon/kmon_kobject.cc
  ${KERNEL_SRC}/kmon/kmon_console_buffer.cc
  ${KERNEL_SRC}/kmon/kmon_object_browser.cc
  ${KERNEL_SRC}/kmon/kmon_irq_module.cc
  ${KERNEL_SRC}/kmon/kmon_bp_module.cc
  ${KERNEL_SRC}/kmon/kmon_mem.cc
  ${KERNEL_SRC}/kmon/kmon_input_task_addr.cc
  ${KERNEL_SRC}/kmon/kmon_disasm.cc
  ${KERNEL_SRC}/kmon/arm/debug_regs.cc
  ${KERNEL_SRC}/kmon/arm/kmon-arm.cc
  ${KERNEL_SRC}/kmon/arm/32/kmon_entry.S)
