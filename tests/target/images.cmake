# The boot images of the system tests (tests/system), each in
# images/NAME.bin.
set(QK_TEST_KERNEL kernel kernel_stub "tessel -serial_esc")
set(QK_TEST_USER
  pager0 pager0_stub "pager0"
  roottask kado_stub "kado rom/hello.cfg"
  other ${QK_TEST_DATA_DIR}/hello.cfg "hello.cfg"
  other ${QK_TEST_DATA_DIR}/hello "hello")
set(QK_TEST_MODULES ${QK_TEST_KERNEL} ${QK_TEST_USER})
set(QK_TEST_BOOTCMD "bootstrap -modaddr 0x01100000")

# The hand-over to a kernel: the test kernel reports what it received.
qk_boot_image(test_handover MODULES ${QK_TEST_MODULES})

# Boot-loader options.
qk_boot_image(test_mem64 BOOTCMD "${QK_TEST_BOOTCMD} -mem=64M@0" MODULES ${QK_TEST_MODULES})
qk_boot_image(test_maxmem BOOTCMD "${QK_TEST_BOOTCMD} -maxmem=512" MODULES ${QK_TEST_MODULES})
qk_boot_image(test_wait BOOTCMD "${QK_TEST_BOOTCMD} -wait" MODULES ${QK_TEST_MODULES})
qk_boot_image(test_noserial BOOTCMD "${QK_TEST_BOOTCMD} -noserial" MODULES ${QK_TEST_MODULES})
qk_boot_image(test_presetmem BOOTCMD "${QK_TEST_BOOTCMD} -presetmem=0x5a" MODULES ${QK_TEST_MODULES})
qk_boot_image(test_bogus_modaddr BOOTCMD "bootstrap -modaddr 0xffffffff" MODULES ${QK_TEST_MODULES})

# Broken module sets.
qk_boot_image(test_no_kernel MODULES ${QK_TEST_USER})
qk_boot_image(test_kernel_not_elf
  MODULES kernel ${QK_TEST_DATA_DIR}/not_elf "tessel -serial_esc" ${QK_TEST_USER})
qk_boot_image(test_options_v2
  MODULES kernel kernel_stub_v2 "tessel -serial_esc" ${QK_TEST_USER})
qk_boot_image(test_empty_module
  MODULES ${QK_TEST_MODULES} other ${QK_TEST_DATA_DIR}/empty "empty.dat")
# One module more than the module information may list.
set(QK_TOO_MANY_MODULES ${QK_TEST_MODULES})
foreach(i RANGE 6 129)
  list(APPEND QK_TOO_MANY_MODULES other ${QK_TEST_DATA_DIR}/hello "hello${i}")
endforeach()
qk_boot_image(test_too_many_modules MODULES ${QK_TOO_MANY_MODULES})
qk_boot_image(test_overlap
  MODULES ${QK_TEST_KERNEL} pager0 pager0_overlap "pager0"
          roottask kado_stub "kado rom/hello.cfg")

# The kernel, with kernel command lines of the tests, and its probe builds.
set(QK_KERNEL_USER
  pager0 pager0_stub "pager0"
  roottask kado_stub "kado rom/hello.cfg")
qk_boot_image(test_kernel_noserial MODULES kernel tessel "tessel -noserial" ${QK_KERNEL_USER})
qk_boot_image(test_kernel_esc MODULES kernel tessel "tessel -esc" ${QK_KERNEL_USER})
qk_boot_image(test_kernel_nokmon MODULES kernel tessel "tessel -serial_esc -nokmon" ${QK_KERNEL_USER})
qk_boot_image(test_kernel_panic MODULES kernel tessel_panic "tessel -serial_esc" ${QK_KERNEL_USER})
qk_boot_image(test_kernel_assert MODULES kernel tessel_assert "tessel -serial_esc" ${QK_KERNEL_USER})
qk_boot_image(test_kernel_prefetch MODULES kernel tessel_prefetch "tessel -serial_esc" ${QK_KERNEL_USER})

# The user-level test programs of tests/target/user: the test pager in the
# root pager's slot, one test program in the root task's slot.
set(QK_USER_KERNEL kernel tessel "tessel -serial_esc")
foreach(part ipc objects faults vcpu kills kmon)
  qk_boot_image(user_${part}
    MODULES ${QK_USER_KERNEL}
            pager0 utest_pager0 "utest_pager0"
            roottask utest_${part} "utest_${part}")
endforeach()

# The IPC benchmark (tests/system/bench.py runs it under -icount).
qk_boot_image(bench_ipc
  MODULES ${QK_USER_KERNEL}
          pager0 utest_pager0 "utest_pager0"
          roottask bench_ipc "bench_ipc")

# The real root pager with a client of its protocol in the root task's slot.
qk_boot_image(pager0_client
  MODULES ${QK_USER_KERNEL}
          pager0 pager0 "pager0"
          roottask pager0_client "pager0_client")

# The kernel debugger's boot options (tests/system/kmon_test.py).
qk_boot_image(kmon_cmd MODULES kernel tessel "tessel -serial_esc -kmon_cmd=Jcr" ${QK_KERNEL_USER})
qk_boot_image(kmon_cmd_stop
  MODULES kernel tessel "tessel -serial_esc -kmon_cmd=Jcrg" ${QK_KERNEL_USER})
qk_boot_image(kmon_cmd_long
  MODULES kernel tessel "tessel -serial_esc -kmon_cmd=*go_" ${QK_KERNEL_USER})
qk_boot_image(kmon_cmd_nokmon
  MODULES kernel tessel "tessel -serial_esc -nokmon -kmon_cmd=Jcrg" ${QK_KERNEL_USER})
qk_boot_image(kmon_wait MODULES kernel tessel "tessel -serial_esc -wait" ${QK_KERNEL_USER})
qk_boot_image(kmon_trap MODULES kernel tessel_kmon_trap "tessel -serial_esc" ${QK_KERNEL_USER})
qk_boot_image(kmon_view_cmd
  MODULES kernel tessel_kmon_view "tessel -serial_esc -kmon_cmd=Z" ${QK_KERNEL_USER})

# The root task on the root pager: with the client of tests/target/kado_client
# in place of the program loader (also with the server's debug channels on,
# and failing its start), and with a command line of bad options.
set(QK_KADO_PAGER ${QK_USER_KERNEL} pager0 pager0 "pager0")
qk_boot_image(kado_client
  MODULES ${QK_KADO_PAGER}
          roottask kado_client "kado --debug=info,warn,boot"
          other ${QK_TEST_DATA_DIR}/hello "hello")
qk_boot_image(kado_server
  MODULES ${QK_KADO_PAGER}
          roottask kado_client "kado --debug=svr,exc")
qk_boot_image(kado_fatal
  MODULES ${QK_KADO_PAGER}
          roottask kado_client "kado --init=rom/oom")
qk_boot_image(kado_cmdline
  MODULES ${QK_KADO_PAGER}
          roottask kado "kado --debug=warn,boot+exc|bogus --debugX - -xy --init=rom/x 'a b' c")

# The root task with the client of tests/target/kado_objs: name-space queries
# of "rom" and page faults through a region map.
qk_boot_image(kado_objs
  MODULES ${QK_KADO_PAGER}
          roottask kado_objs "kado"
          other ${QK_TEST_DATA_DIR}/hello.cfg "hello.cfg"
          other ${QK_TEST_DATA_DIR}/hello "hello")

# The root task with the client of tests/target/kado_bad: bad requests to the
# root pager and to each of the root task's objects.
qk_boot_image(kado_bad
  MODULES ${QK_KADO_PAGER}
          roottask kado_bad "kado"
          other ${QK_TEST_DATA_DIR}/hello "hello")

# The root task's benchmark (tests/system/bench.py runs it with bench_ipc).
qk_boot_image(bench_kado
  MODULES ${QK_KADO_PAGER}
          roottask kado_bench "kado")
