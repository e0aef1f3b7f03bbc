// Calls the two target dependencies the way the kernel's debugger will:
// the disassembler with memory functions of its own, the compressor with
// its own zalloc/zfree, and checks what they produce. Prints the results and
// "deps smoke: ok" (or what failed), then resets the board.
#include <capstone/capstone.h>
#include <zlib.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "arena.h"
#include "pl011_console.h"
#include "watchdog.h"

namespace {

constexpr Pl011Console console;

// Text beyond 255 characters is cut by vsnprintf, which still terminates it; write_line then adds
// the line ending.
void print(const char* format, ...) {
  char line[256];
  std::va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  console.write_line(line);
}

// Counts failed checks; the first one names the final verdict.
class Checks final {
public:
  // Hands ok back so that a caller can stop when later steps depend on it. Otherwise the run goes
  // on and counts further failures.
  bool expect(bool ok, const char* what) {
    if (!ok) {
      print("check failed: %s", what);
      if (failures_++ == 0) {
        // Keeps the pointer, not a copy, so what must live until finish(); the callers pass string
        // literals.
        first_ = what;
      }
    }
    return ok;
  }

  [[noreturn]] void finish() const {
    if (failures_ == 0) {
      print("deps smoke: ok");
    } else {
      print("deps smoke: FAILED %s (%u failed checks)", first_, failures_);
    }
    Watchdog::reset();
  }

private:
  unsigned failures_ = 0;
  const char* first_ = "";
};

Checks checks;

// The arena places blocks at multiples of 8 from its base, so they are 8-byte aligned only if the
// base is.
alignas(8) unsigned char capstone_memory[64 * 1024];
constinit Arena capstone_arena{capstone_memory, sizeof capstone_memory};

void* cs_malloc_fn(std::size_t size) { return capstone_arena.allocate(size); }

void* cs_calloc_fn(std::size_t count, std::size_t size) {
  // Divides instead of multiplying, which could wrap: with a 32-bit size_t, 0x10000 items of
  // 0x10001 bytes would wrap to 0x10000 bytes. Here 0xffffffff / 0x10001 is 0xffff, less than the
  // count, so the request is refused.
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
    return nullptr;
  }
  void* block = capstone_arena.allocate(count * size);
  if (block != nullptr) {
    // Needed because the arena reuses its buffer after starting over, and a block may hold old
    // bytes.
    std::memset(block, 0, count * size);
  }
  return block;
}

void* cs_realloc_fn(void* block, std::size_t size) { return capstone_arena.reallocate(block, size); }

void cs_free_fn(void* block) { capstone_arena.release(block); }

struct Disassembly {
  std::uint32_t word;
  std::uint64_t address;
  const char* mnemonic;
  const char* operands;
};

// Immediates in decimal and hex, a memory operand, a register list, a
// branch target, and a floating-point immediate through %e.
constexpr Disassembly kDisassemblies[] = {
    {0xe2810004, 0x8000, "add", "r0, r1, #4"},
    {0xe59d2010, 0x8004, "ldr", "r2, [sp, #0x10]"},
    {0xe92d4010, 0x8008, "push", "{r4, lr}"},
    {0xeb00003e, 0x8010, "bl", "#0x8110"},
    {0xe3013234, 0x8014, "movw", "r3, #0x1234"},
    {0xeeb70a00, 0x8018, "vmov.f32", "s0, #1.000000e+00"},
};

void check_capstone() {
  csh handle = 0;
  // Has to run before CS_OPT_MEM below: the memory functions are set for the whole library, so
  // afterwards this call would no longer be refused.
  checks.expect(cs_open(CS_ARCH_ARM, CS_MODE_ARM, &handle) == CS_ERR_MEMSETUP,
                "cs_open without memory functions refuses (no system allocator)");

  cs_opt_mem memory{};
  memory.malloc = cs_malloc_fn;
  memory.calloc = cs_calloc_fn;
  memory.realloc = cs_realloc_fn;
  memory.free = cs_free_fn;
  memory.vsnprintf = vsnprintf;
  // The handle is 0 because the functions must be in place before cs_open can allocate one.
  if (!checks.expect(cs_option(0, CS_OPT_MEM, reinterpret_cast<std::size_t>(&memory)) == CS_ERR_OK,
                     "cs_option CS_OPT_MEM")) {
    return;
  }
  // Opened for Thumb and switched to ARM: a mode option that did not take
  // would decode the words below as Thumb pairs.
  if (!checks.expect(cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &handle) == CS_ERR_OK, "cs_open")) {
    return;
  }
  checks.expect(cs_option(handle, CS_OPT_MODE, CS_MODE_ARM) == CS_ERR_OK, "cs_option CS_OPT_MODE");
  checks.expect(capstone_arena.live() > 0, "cs_open allocates through the given functions");

  for (const Disassembly& d : kDisassemblies) {
    // Lays the word out low byte first, as a little-endian ARM stores it: 0xe2810004 becomes 04 00
    // 81 e2.
    const std::uint8_t code[4] = {
        static_cast<std::uint8_t>(d.word), static_cast<std::uint8_t>(d.word >> 8),
        static_cast<std::uint8_t>(d.word >> 16), static_cast<std::uint8_t>(d.word >> 24)};
    cs_insn* insn = nullptr;
    const std::size_t count = cs_disasm(handle, code, sizeof code, d.address, 1, &insn);
    // On failure there is no instruction array to read or free, so the loop goes on to the next
    // word.
    if (!checks.expect(count == 1, "cs_disasm decodes one instruction")) {
      print("capstone: %08x: cs_errno %u", d.word, static_cast<unsigned>(cs_errno(handle)));
      continue;
    }
    print("capstone: %08x at 0x%llx: %s %s", d.word, insn->address, insn->mnemonic, insn->op_str);
    checks.expect(std::strcmp(insn->mnemonic, d.mnemonic) == 0, "cs_disasm mnemonic");
    checks.expect(std::strcmp(insn->op_str, d.operands) == 0, "cs_disasm operands");
    checks.expect(insn->address == d.address && insn->size == 4, "cs_disasm address and size");
    // Each decoded array goes back here; one left over would keep the live count above zero in the
    // check after cs_close.
    cs_free(insn, count);
  }
  // Asked before cs_close, which ends the handle.
  checks.expect(cs_errno(handle) == CS_ERR_OK, "cs_errno after decoding");

  checks.expect(cs_close(&handle) == CS_ERR_OK, "cs_close");
  print("capstone: arena peak %u bytes", static_cast<unsigned>(capstone_arena.peak()));
  // Means something only after cs_close, since the open handle itself holds blocks. The peak
  // printed above survives the arena's starting over.
  checks.expect(capstone_arena.live() == 0, "capstone gives back all its memory");
}

// With a 15-bit window and kMemLevel 8, deflate takes about (1 << 17) + (1 << 17) bytes, 256 KiB,
// plus its state. Raising either constant needs a larger buffer.
alignas(8) unsigned char zlib_memory[320 * 1024];
constinit Arena zlib_arena{zlib_memory, sizeof zlib_memory};

voidpf z_alloc_fn(voidpf opaque, uInt items, uInt size) {
  // The product is checked in uInt, zlib's own type for both factors, before it is widened for the
  // arena.
  if (size != 0 && items > static_cast<uInt>(-1) / size) {
    return Z_NULL;
  }
  return static_cast<Arena*>(opaque)->allocate(static_cast<std::size_t>(items) * size);
}

void z_free_fn(voidpf opaque, voidpf block) { static_cast<Arena*>(opaque)->release(block); }

// 15 selects a 32 KiB window; adding 16 asks for a gzip header and trailer in place of the zlib
// ones, which the checks at the end of check_zlib read.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;
constexpr std::size_t kInputSize = 12000;
constexpr std::size_t kOutChunk = 512;

unsigned char input[kInputSize];
unsigned char compressed[kInputSize + 1024];

// Words in a pseudo-random order: compressible, but not a single run.
void make_input() {
  static constexpr const char* kWords[] = {"page ", "fault ", "at ", "0x8000 ", "thread ",
                                           "kado ", "pager0 ", "map\n", "unmap\n"};
  std::uint32_t state = 12345;
  std::size_t n = 0;
  while (n < kInputSize) {
    state = state * 1103515245u + 12345u;
    // Uses the upper half of the state, because the low bits of a generator modulo a power of two
    // repeat after short periods. The fixed start value makes the input the same on every run.
    const char* word = kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
    // The last word is cut off where the buffer ends, so exactly kInputSize bytes are written.
    for (; *word && n < kInputSize; ++word) {
      input[n++] = static_cast<unsigned char>(*word);
    }
  }
}

std::uint32_t le32(const unsigned char* p) {
  // The bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first, since
  // shifting it by 24 as an int could reach the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void check_zlib() {
  static constexpr char kCheck[] = "123456789";
  // The terminating zero is left out of the sum, hence the - 1.
  const uLong check = crc32(0, reinterpret_cast<const Bytef*>(kCheck), sizeof kCheck - 1);
  print("zlib: crc32(\"123456789\") = 0x%08lx", check);
  checks.expect(check == 0xcbf43926, "crc32 of the check string");

  z_stream stream{};
  checks.expect(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                             Z_DEFAULT_STRATEGY) == Z_STREAM_ERROR,
                "deflateInit2 without zalloc refuses (no system allocator)");

  make_input();
  // Starts from a zeroed stream again, so that nothing from the refused call above carries over.
  stream = z_stream{};
  stream.zalloc = z_alloc_fn;
  stream.zfree = z_free_fn;
  stream.opaque = &zlib_arena;
  if (!checks.expect(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits,
                                  kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK,
                     "deflateInit2")) {
    return;
  }

  // Input in two pieces and output in small chunks, as a dump to the
  // console would stream it.
  std::size_t produced = 0;
  int result = Z_OK;
  const std::size_t half = kInputSize / 2;
  stream.next_in = input;
  stream.avail_in = half;
  bool all_given = false;
  // The bound keeps a deflate that makes no progress from hanging the test. 100 rounds of 512
  // bytes give 51200, well over the 13024 bytes that compressed holds.
  for (int rounds = 0; result != Z_STREAM_END && rounds < 100; ++rounds) {
    // next_in needs no update: deflate has advanced it to the end of the first half, where the
    // second begins. From here on the flush argument stays Z_FINISH until the stream ends.
    if (stream.avail_in == 0 && !all_given) {
      stream.avail_in = kInputSize - half;
      all_given = true;
    }
    unsigned char chunk[kOutChunk];
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    result = deflate(&stream, all_given ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only says that this call could make no progress, so the loop may go on with a
    // fresh chunk.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      break;
    }
    const std::size_t got = sizeof chunk - stream.avail_out;
    // Leaving here makes produced smaller than total_out, which the check after the loop reports.
    if (produced + got > sizeof compressed) {
      break;
    }
    std::memcpy(compressed + produced, chunk, got);
    produced += got;
  }
  print("zlib: deflated %u bytes to %u (gzip), arena peak %u bytes", static_cast<unsigned>(kInputSize),
        static_cast<unsigned>(produced), static_cast<unsigned>(zlib_arena.peak()));
  checks.expect(result == Z_STREAM_END, "deflate ends the stream");
  checks.expect(stream.total_in == kInputSize && stream.total_out == produced,
                "deflate consumed all input and counted the output");
  // 18 bytes are the 10-byte gzip header and the 8-byte trailer, so a valid result must be longer.
  checks.expect(produced > 18 && produced < kInputSize / 2, "deflate compresses");
  checks.expect(deflateEnd(&stream) == Z_OK, "deflateEnd");
  checks.expect(zlib_arena.live() == 0, "zlib gives back all its memory");
  // Without this, the trailer offsets below could point in front of the buffer.
  if (produced <= 18) {
    return;
  }

  checks.expect(compressed[0] == 0x1f && compressed[1] == 0x8b && compressed[2] == Z_DEFLATED &&
                    compressed[3] == 0,
                "gzip header");
  // The trailer is two little-endian words: the CRC of the uncompressed data, then its length.
  const std::uint32_t crc = le32(compressed + produced - 8);
  const std::uint32_t size = le32(compressed + produced - 4);
  const uLong expected = crc32(0, input, kInputSize);
  print("zlib: trailer crc32 0x%08x size %u, crc32() 0x%08lx", crc, size, expected);
  checks.expect(crc == expected, "gzip trailer holds crc32 of the input");
  checks.expect(size == kInputSize, "gzip trailer holds the input size");
}

}  // namespace

extern "C" [[noreturn]] void deps_smoke_main() {
  int major = 0;
  int minor = 0;
  cs_version(&major, &minor);
  print("deps smoke: capstone %d.%d, zlib %s", major, minor, zlibVersion());
  check_capstone();
  check_zlib();
  // Does not return: it prints the verdict and resets the board, so both checks must come before
  // it.
  checks.finish();
}
