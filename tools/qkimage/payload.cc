/*
 * Builds the payload front to back in one growing buffer: attributes, header, records, strings,
 * then the page-aligned module bytes. Space for the header and records is reserved as zeros first,
 * because their offsets are known only once the strings and bytes have been appended; put() then
 * fills them in. Stored offsets are relative, the header's to the header and a record's to that
 * record, so the block does not depend on where it is linked.
 */
#include "payload.h"

#include "md5.h"

#include <qk/boot_image.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

using namespace Qk::Boot_image;

namespace {

constexpr size_t Module_align = 4096;

// a must be a power of two for the mask to work: with 4096, 5000 becomes 8192 and 4096 stays.
constexpr size_t align_up(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

class Writer
{
public:
  size_t size() const { return _bytes.size(); }
  // A smaller offset would cut bytes off, so callers pass one at or beyond size().
  void pad_to(size_t offset) { _bytes.resize(offset, 0); }

  size_t append(const void *data, size_t n)
  {
    size_t at = _bytes.size();
    auto p = static_cast<const uint8_t *>(data);
    _bytes.insert(_bytes.end(), p, p + n);
    return at;
  }

  size_t append_string(const std::string &s) { return append(s.c_str(), s.size() + 1); }

  // Overwrites bytes that must already exist; it does not grow the buffer.
  template<typename T>
  void put(size_t offset, const T &record)
  { std::memcpy(_bytes.data() + offset, &record, sizeof(record)); }

  std::vector<uint8_t> take() { return std::move(_bytes); }

private:
  std::vector<uint8_t> _bytes;
};

std::string first_word(const std::string &cmdline)
{
  size_t b = cmdline.find_first_not_of(' ');
  if (b == std::string::npos)
    return {};
  // Without a later space, find() gives npos and the huge count is clipped to the rest of the
  // string. "kado rom/hello.cfg" gives "kado".
  return cmdline.substr(b, cmdline.find(' ', b) - b);
}

void write_attributes(Writer &w, const Payload_attributes &attributes)
{
  w.append(Attr_magic, sizeof(Attr_magic));
  for (auto const &[key, value] : attributes)
    {
      // Each length is stored in one byte, so a longer text would be cut to its size modulo 256.
      if (key.size() > 255 || value.size() > 255)
        throw std::runtime_error("attribute '" + key + "' too long");
      uint8_t head[3] = {Attr_record, uint8_t(key.size()), uint8_t(value.size())};
      w.append(head, sizeof(head));
      w.append(key.data(), key.size());
      w.append(value.data(), value.size());
    }
  // A zero where the next record's type would stand ends the list.
  uint8_t end = 0;
  w.append(&end, 1);
  if (w.size() > Mod_header_payload_offset)
    throw std::runtime_error("attribute block does not fit below the module header");
}

}

std::vector<uint8_t>
build_payload(const std::string &boot_cmdline, const std::vector<Payload_module> &modules,
              const Payload_attributes &attributes)
{
  Writer w;
  write_attributes(w, attributes);

  const size_t header_at = Mod_header_payload_offset;
  const size_t records_at = header_at + sizeof(Mod_header);
  w.pad_to(records_at + modules.size() * sizeof(Mod_info));

  Mod_header hdr{};
  std::memcpy(hdr.magic, Mod_header_magic, sizeof(hdr.magic));
  hdr.num_mods = modules.size();
  hdr.flags = Mod_info_flag_relative_addressing;
  hdr.mbi_cmdline = w.append_string(boot_cmdline) - header_at;
  hdr.mods = records_at - header_at;
  w.put(header_at, hdr);

  std::vector<Mod_info> records(modules.size());
  for (size_t i = 0; i < modules.size(); ++i)
    {
      auto const &m = modules[i];
      Mod_info &r = records[i];
      const size_t at = records_at + i * sizeof(Mod_info);
      std::string md5 = Md5::hex(m.bytes.data(), m.bytes.size());
      std::memcpy(r.magic, Mod_info_magic, sizeof(r.magic));
      r.flags = (m.kind & Mod_info_flag_mod_mask) | Mod_info_flag_relative_addressing;
      r.size = m.bytes.size();
      r.size_uncompressed = m.bytes.size();
      r.name = w.append_string(first_word(m.cmdline)) - at;
      r.cmdline = w.append_string(m.cmdline) - at;
      r.md5sum_compr = w.append_string(md5) - at;
      r.md5sum_uncompr = w.append_string(md5) - at;
      r.attrs = 0;
    }

  // A second pass, so that all strings lie before the first module's bytes. An empty module adds
  // nothing and shares its start with the module after it.
  for (size_t i = 0; i < modules.size(); ++i)
    {
      auto const &m = modules[i];
      const size_t at = records_at + i * sizeof(Mod_info);
      w.pad_to(align_up(w.size(), Module_align));
      records[i].start = w.append(m.bytes.data(), m.bytes.size()) - at;
      w.put(at, records[i]);
    }
  w.pad_to(align_up(w.size(), 4));
  return w.take();
}

Payload_attributes board_attributes(long long epoch)
{
  std::time_t t = epoch;
  std::tm tm{};
  // UTC, so that an epoch gives the same text in any time zone; 0 gives "1970-01-01 00:00:00".
  gmtime_r(&t, &tm);
  char date[32];
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &tm);
  return {
    {"qki:PT", "rpi"},
    {"qki:creation-date", date},
    {"qki:modification-date", date},
    {"qki:loadaddr", "0x1000000"},
    {"qki:rambase", "0x0"},
    {"qki:uefi", "n"},
  };
}
