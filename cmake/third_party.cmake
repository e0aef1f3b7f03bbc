# The two libraries that the kernel's debugger calls: the ARM disassembler
# (qk_capstone) and the compressor (qk_zlib). Both are built from the sources
# that tools/setup unpacks into QK_DEPS_DIR, freestanding: they link no C
# library, and the program that uses them supplies the few C functions they
# call. Their own sources include a handful of standard headers (string.h,
# stdio.h, stdlib.h, inttypes.h); the toolchain's newlib headers serve for
# those declarations only.

set(QK_CAPSTONE_DIR ${QK_DEPS_DIR}/capstone)
set(QK_ZLIB_DIR ${QK_DEPS_DIR}/zlib)

if(NOT QK_DEPS_DIR OR NOT EXISTS ${QK_CAPSTONE_DIR}/cs.c OR NOT EXISTS ${QK_ZLIB_DIR}/deflate.c)
  message(FATAL_ERROR
    "The sources of Capstone and zlib are missing from QK_DEPS_DIR='${QK_DEPS_DIR}'.\n"
    "Run 'tools/setup BUILD_DIR' (it unpacks them into BUILD_DIR/deps), then configure "
    "with -DQK_DEPS_DIR=BUILD_DIR/deps (the top-level build passes its own deps directory).")
endif()

# Callers may run them before the MMU is on.
set(QK_THIRD_PARTY_FLAGS ${QK_MMU_OFF_FLAGS})

# Capstone: the core and the ARM architecture only. Without
# CAPSTONE_USE_SYS_DYN_MEM it has no allocator or formatter of its own:
# cs_option(CS_OPT_MEM) must hand it malloc, calloc, realloc, free and
# vsnprintf before cs_open.
add_library(qk_capstone STATIC
  ${QK_CAPSTONE_DIR}/cs.c
  ${QK_CAPSTONE_DIR}/MCInst.c
  ${QK_CAPSTONE_DIR}/MCInstrDesc.c
  ${QK_CAPSTONE_DIR}/MCRegisterInfo.c
  ${QK_CAPSTONE_DIR}/SStream.c
  ${QK_CAPSTONE_DIR}/utils.c
  ${QK_CAPSTONE_DIR}/arch/ARM/ARMDisassembler.c
  ${QK_CAPSTONE_DIR}/arch/ARM/ARMInstPrinter.c
  ${QK_CAPSTONE_DIR}/arch/ARM/ARMMapping.c
  ${QK_CAPSTONE_DIR}/arch/ARM/ARMModule.c)
target_compile_definitions(qk_capstone PRIVATE CAPSTONE_HAS_ARM)
target_include_directories(qk_capstone SYSTEM PUBLIC ${QK_CAPSTONE_DIR}/include)
target_include_directories(qk_capstone PRIVATE ${QK_CAPSTONE_DIR})
target_compile_options(qk_capstone PRIVATE ${QK_THIRD_PARTY_FLAGS})

# zlib: the deflate side only. Z_SOLO drops every use of the C library
# (stdio, malloc, memcpy: zlib copies with its own loops), so callers must
# give zalloc and zfree; it also changes zlib.h, hence public.
set(QK_ZLIB_INCLUDE ${CMAKE_BINARY_DIR}/third_party/zlib/include)
configure_file(${QK_ZLIB_DIR}/zlib.h ${QK_ZLIB_INCLUDE}/zlib.h COPYONLY)
configure_file(${QK_ZLIB_DIR}/zconf.h ${QK_ZLIB_INCLUDE}/zconf.h COPYONLY)
add_library(qk_zlib STATIC
  ${QK_ZLIB_DIR}/deflate.c
  ${QK_ZLIB_DIR}/trees.c
  ${QK_ZLIB_DIR}/adler32.c
  ${QK_ZLIB_DIR}/crc32.c
  ${QK_ZLIB_DIR}/zutil.c)
target_compile_definitions(qk_zlib PUBLIC Z_SOLO)
target_include_directories(qk_zlib SYSTEM PUBLIC ${QK_ZLIB_INCLUDE})
target_include_directories(qk_zlib PRIVATE ${QK_ZLIB_DIR})
target_compile_options(qk_zlib PRIVATE ${QK_THIRD_PARTY_FLAGS})
