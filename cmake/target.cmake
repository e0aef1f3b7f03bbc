# Helpers of the board-side build.

if(NOT QK_IMAGE_TOOL)
  message(FATAL_ERROR "QK_IMAGE_TOOL not set: configure the board side through the top-level build")
endif()

set(QK_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
file(MAKE_DIRECTORY ${QK_IMAGE_DIR})

# qk_program(NAME LINKER_SCRIPT script SOURCES ... [LIBS ...])
# An ELF program NAME of its own linker script.
function(qk_program name)
  cmake_parse_arguments(P "" "LINKER_SCRIPT" "SOURCES;LIBS;OPTIONS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${P_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE -T ${P_LINKER_SCRIPT} -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map ${P_OPTIONS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
endfunction()

# qk_boot_image(NAME [BOOTCMD "bootstrap ..."]
#               MODULES KIND FILE "CMDLINE" [KIND FILE "CMDLINE" ...])
# Links the boot loader with the module payload into images/NAME.elf and
# makes the raw binary images/NAME.bin that the board's firmware (and the
# emulator's -kernel) loads. KIND is kernel, pager0, roottask or other; FILE
# is a path or the name of a program target of this build.
function(qk_boot_image name)
  cmake_parse_arguments(I "" "BOOTCMD" "MODULES" ${ARGN})
  if(NOT I_BOOTCMD)
    set(I_BOOTCMD "bootstrap -modaddr 0x01100000")
  endif()
  set(args)
  set(deps)
  list(LENGTH I_MODULES n)
  set(i 0)
  while(i LESS n)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET I_MODULES ${i} kind)
    list(GET I_MODULES ${j} file)
    list(GET I_MODULES ${k} cmdline)
    if(TARGET ${file})
      list(APPEND deps ${file})
      set(file $<TARGET_FILE:${file}>)
    else()
      list(APPEND deps ${file})
    endif()
    list(APPEND args --module ${kind} ${file} ${cmdline})
    math(EXPR i "${i} + 3")
  endwhile()

  set(dir ${CMAKE_BINARY_DIR}/image-${name})
  set(payload ${dir}/payload.bin)
  add_custom_command(OUTPUT ${payload}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QK_IMAGE_TOOL} payload --out ${payload} --cmdline ${I_BOOTCMD} ${args}
    DEPENDS ${deps} ${QK_IMAGE_TOOL}
    COMMENT "Module payload of image ${name}"
    VERBATIM)
  file(WRITE ${dir}/payload.S.in
    ".section .data.m, \"aw\"\n.balign 4096\n.incbin \"${payload}\"\n")
  configure_file(${dir}/payload.S.in ${dir}/payload.S COPYONLY)
  set_source_files_properties(${dir}/payload.S PROPERTIES OBJECT_DEPENDS ${payload})

  set(elf ${QK_IMAGE_DIR}/${name}.elf)
  add_executable(image-${name} ${dir}/payload.S)
  target_link_libraries(image-${name} PRIVATE bootstrap_objs)
  set_target_properties(image-${name} PROPERTIES
    OUTPUT_NAME ${name} SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${QK_IMAGE_DIR}
    LINK_DEPENDS ${QK_BOOTSTRAP_LDS})
  target_link_options(image-${name} PRIVATE -T ${QK_BOOTSTRAP_LDS} -Wl,-Map=${dir}/${name}.map)
  add_custom_command(TARGET image-${name} POST_BUILD
    COMMAND ${QK_IMAGE_TOOL} finish ${elf}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${QK_IMAGE_DIR}/${name}.bin
    COMMENT "Boot image ${name}.bin"
    VERBATIM)
endfunction()
