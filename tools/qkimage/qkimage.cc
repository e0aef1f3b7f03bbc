// The image tool.
//   qkimage payload --out FILE --cmdline "BOOT CMDLINE"
//                   [--module KIND FILE "CMDLINE" ...]
//     writes the module payload that is linked into the boot loader's .data.m
//     section; KIND is kernel, pager0, roottask or other.
//   qkimage finish ELF
//     fills the image information of the linked boot loader in place.

#include "elf_image.h"
#include "image_info.h"
#include "payload.h"

#include <qk/boot_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qk::Boot_image;

namespace {

// Returns the exit status for a malformed command line, 2, which callers pass on; main() returns 1
// for failures while working.
int usage()
{
  std::fprintf(stderr,
               "usage: qkimage payload --out FILE --cmdline CMDLINE"
               " [--module KIND FILE CMDLINE]...\n"
               "       qkimage finish ELF\n"
               "KIND: kernel, pager0, roottask, other\n");
  return 2;
}

// Throws on an unknown word, so a misspelt kind ends the run before any output is opened.
uint32_t module_kind(const std::string &kind)
{
  if (kind == "kernel")
    return Mod_info_flag_mod_kernel;
  if (kind == "pager0")
    return Mod_info_flag_mod_pager0;
  if (kind == "roottask")
    return Mod_info_flag_mod_roottask;
  if (kind == "other")
    return Mod_info_flag_mod_unspec;
  throw std::runtime_error("unknown module kind '" + kind + "'");
}

std::vector<uint8_t> read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    throw std::runtime_error("cannot open module '" + path + "'");
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reproducible builds set SOURCE_DATE_EPOCH.
long long build_epoch()
{
  if (const char *e = std::getenv("SOURCE_DATE_EPOCH"))
    return std::strtoll(e, nullptr, 10);
  return std::time(nullptr);
}

// Receives the arguments after the subcommand. Options may come in any order; modules keep the
// order given, and a repeated --out or --cmdline replaces the earlier one.
int payload(int argc, char **argv)
{
  std::string out, cmdline;
  // Tells an empty command line, which is accepted, from a missing one.
  bool have_cmdline = false;
  std::vector<Payload_module> modules;
  for (int i = 0; i < argc; ++i)
    {
      std::string a = argv[i];
      if (a == "--out" && i + 1 < argc)
        out = argv[++i];
      else if (a == "--cmdline" && i + 1 < argc)
        {
          cmdline = argv[++i];
          have_cmdline = true;
        }
      else if (a == "--module" && i + 3 < argc)
        {
          Payload_module m;
          m.kind = module_kind(argv[i + 1]);
          m.bytes = read_file(argv[i + 2]);
          m.cmdline = argv[i + 3];
          modules.push_back(std::move(m));
          // The loop's own ++i then steps past the last operand.
          i += 3;
        }
      else
        return usage();
    }
  if (out.empty() || !have_cmdline)
    return usage();

  // Built before the output is opened for truncation, so input that does not fit leaves an
  // existing file as it was.
  auto bytes = build_payload(cmdline, modules, board_attributes(build_epoch()));
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  if (!f)
    throw std::runtime_error("cannot write '" + out + "'");
  return 0;
}

int finish(const std::string &path)
{
  // Outside the try block because the constructor's messages already name the path, while those
  // fill_image_info() writes itself do not.
  Elf_image elf(path);
  try
    {
      fill_image_info(elf);
    }
  catch (std::runtime_error const &e)
    {
      throw std::runtime_error("'" + path + "': " + e.what());
    }
  // Reached only when both patches succeeded, so a refused image stays unchanged on disk.
  elf.save();
  return 0;
}

}

int main(int argc, char **argv)
{
  if (argc < 2)
    return usage();
  try
    {
      if (!std::strcmp(argv[1], "payload"))
        return payload(argc - 2, argv + 2);
      // Takes exactly one operand; any other count falls through to the usage.
      if (!std::strcmp(argv[1], "finish") && argc == 3)
        return finish(argv[2]);
      return usage();
    }
  catch (std::exception const &e)
    {
      std::fprintf(stderr, "qkimage: %s\n", e.what());
      return 1;
    }
}
