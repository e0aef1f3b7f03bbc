// The boot file system, built once during start-up.

#include "boot_fs.h"

#include <stdio.h>
#include <string.h>

#include "dataspace_cont.h"
#include "debug.h"
#include "exceptions.h"
#include "iostream.h"
#include "malloc.h"
#include "name_space.h"
#include "object_pool.h"
#include "page_alloc.h"
#include "pager0_client.h"

using namespace Qk;

namespace Kado {

namespace {

constexpr uint32_t Page_size = Dataspace::Page_size;

Dbg const fs_warn{ Dbg::Warn, "KADO", "fs" };

// Module kinds that are programs of the boot, not files.
[[nodiscard]] bool is_file(uint64_t flags)
{
  // The low three bits hold the kind; every value but 1, 2 and 3 counts as a file, 0 included.
  unsigned const kind = flags & 7;
  return kind != 1 && kind != 2 && kind != 3;
}

// One word of a module's command line: up to a blank that no '\\' escapes.
[[nodiscard]] Name next_word(char const *&p)
{
  while (*p == ' ')
    ++p;
  char const *start = p;
  while (*p && !(*p == ' ' && p > start && p[-1] != '\\'))
    ++p;
  return { start, size_t(p - start) };
}

// The listing of one name space's modules: "length:name\n" per module, in
// a buffer that grows by 4 KiB.
class Listing
{
public:
  void add(Name n)
  {
    char line[Entry::Max_name + 16];
    // The length counts the name alone: init.cfg becomes "8:init.cfg" and a newline, 11 bytes. The
    // terminator is not copied into the listing.
    int len = snprintf(line, sizeof(line), "%d:%.*s\n", int(n.len), int(n.len), n.str);
    if (_len + len > _cap)
      {
        // Rounded up to whole pages: 4090 bytes held and 11 more need 4101, so the new buffer has
        // 8192.
        size_t const cap = (_len + len + Page_size - 1) & ~size_t(Page_size - 1);
        auto *buf = static_cast<char *>(Page_alloc::get().alloc(cap, Page_size));
        if (!buf)
          throw_out_of_memory();
        memcpy(buf, _buf, _len);
        if (_buf)
          Page_alloc::get().free(_buf, _cap);
        _buf = buf;
        _cap = cap;
      }
    memcpy(_buf + _len, line, len);
    _len += len;
  }

  // The listing as ".dirinfo" in `ns`, when there is one.
  void enter(Name_space *ns)
  {
    if (!_len)
      return;
    // The dataspace is made on the buffer's own address and outlives the listing, which is why
    // Listing has no destructor that frees it. Its size is the text's length, not the capacity.
    auto *ds = new (&Kado_alloc::get())
      Dataspace_static(reinterpret_cast<uintptr_t>(_buf), uint32_t(_len), Dataspace::F_r, 12);
    (void)Object_pool::get().register_obj(ds);
    (void)ns->register_obj({ ".dirinfo", 8 }, Entry::F_own_cap | Entry::F_static, ds);
  }

private:
  char *_buf = nullptr;
  size_t _len = 0;
  size_t _cap = 0;
};

[[nodiscard]] Name_space *new_name_space(char const *name, Name_space *root)
{
  auto *ns = new (&Kado_alloc::get()) Name_space(&Kado_alloc::get());
  uint32_t sel = Object_pool::get().register_obj(ns);
  cout << "KADO: " << name << " name space cap -> [C:" << hex << sel << dec << "]\n";
  (void)root->register_obj({ name, strlen(name) }, Entry::F_static, ns);
  return ns;
}

// The module's pages that earlier requests left out, from the root pager
// in naturally aligned power-of-two pieces; `done` is where the requests
// got to. 0 or the root pager's error.
[[nodiscard]] long request_memory(uint64_t start, uint64_t end, uint64_t &done)
{
  // Modules may share a page. After one at 0x1000-0x2800, `done` is 0x3000; the next, at
  // 0x2800-0x3400, starts at 0x2000, moves up to 0x3000 and asks for that page alone. This relies
  // on modules coming in rising address order, as everything below `done` counts as requested.
  uint64_t p = start & ~uint64_t(Page_size - 1);
  if (p < done)
    p = done;
  uint64_t const e = (end + Page_size - 1) & ~uint64_t(Page_size - 1);
  while (p < e)
    {
      // The lowest set bit of `p` is the largest piece aligned there, halved until it fits: 0x3000
      // to 0x8000 takes 0x1000 and then 0x4000. Address 0 has no set bit and would give a piece of
      // 0, so it starts from 2 GiB.
      uint64_t piece = p ? (p & -p) : (uint64_t(1) << 31);
      while (piece > e - p)
        piece >>= 1;
      if (long r = Pager0::map_ram(Pager0::Gate, uint32_t(p), uint32_t(p), uint32_t(piece)))
        return r;
      p += piece;
      // Updated after each piece, so that a refusal further on does not make the next module ask
      // again for what was granted.
      done = p;
    }
  return 0;
}

} // namespace

void Boot_fs::init(qkutil_qkmod_info const *mbi, Name_space *root)
{
  Name_space *rom = new_name_space("rom", root);
  Name_space *rwfs = new_name_space("rwfs", root);
  Listing rom_list, rwfs_list;

  auto const *mods = reinterpret_cast<qkutil_qkmod_mod const *>(uintptr_t(mbi->mods_addr));
  uint64_t done = 0;
  for (unsigned i = 0; i < mbi->mods_count; ++i)
    {
      qkutil_qkmod_mod const &m = mods[i];
      if (!is_file(m.flags))
        continue;
      char const *p = m.cmdline ? reinterpret_cast<char const *>(uintptr_t(m.cmdline)) : "";
      Name word = next_word(p);
      // Only the part behind the last slash is the name: for "boot/net.cfg :rw" the cut stops at 5
      // and leaves net.cfg, and the later word sends it to rwfs.
      size_t cut = word.len;
      while (cut && word.str[cut - 1] != '/')
        --cut;
      Name const name{ word.str + cut, word.len - cut };
      bool rw = false;
      for (Name w = next_word(p); w.len; w = next_word(p))
        rw |= w.len == 3 && !memcmp(w.str, ":rw", 3);

      if (long r = request_memory(m.mod_start, m.mod_end, done))
        {
          fs_warn.printf("module '%.*s' left out: its memory [%llx-%llx] is not to be had (%ld)\n",
                         int(name.len), name.str, static_cast<unsigned long long>(m.mod_start),
                         static_cast<unsigned long long>(m.mod_end), r);
          continue;
        }

      auto *ds = new (&Kado_alloc::get())
        Dataspace_static(uintptr_t(m.mod_start), uint32_t(m.mod_end - m.mod_start),
                         rw ? 7 : 0x105, 12);
      uint32_t const sel = Object_pool::get().register_obj(ds);
      Name_space *ns = rw ? rwfs : rom;
      // The name is listed only after this succeeds, so .dirinfo shows no module that was left
      // out.
      if (ns->register_obj(name, rw ? 5 : 0, ds) < 0)
        {
          fs_warn.printf("module '%.*s' left out: the name is taken\n", int(name.len), name.str);
          delete ds;
          continue;
        }
      (rw ? rwfs_list : rom_list).add(name);
      cout << "  BOOTFS: [" << hex << static_cast<unsigned long long>(m.mod_start) << "-"
           << static_cast<unsigned long long>(m.mod_end) << "] [C:" << sel << "]" << dec << " ";
      // The name points into the command line and has no terminator of its own, so it is copied
      // for the stream.
      char n[Entry::Max_name + 1];
      snprintf(n, sizeof(n), "%.*s", int(name.len), name.str);
      cout << n << "\n";
    }
  // Entered last, because each listing's dataspace gets its size when it is made.
  rom_list.enter(rom);
  rwfs_list.enter(rwfs);
}

} // namespace Kado
