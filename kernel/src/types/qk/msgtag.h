/*
 * Packs a message's word count (bits 0-5), item count (6-11), flags (12-15) and signed label
 * (16-31) into one 32-bit word and unpacks them again.
 */
#pragma once
// The message tag that heads every invocation and every reply.

#include <stdint.h>

struct qk_msgtag_t
{
  uint32_t raw;

  enum : uint32_t
  {
    Words_mask = 0x3f,
    Items_shift = 6,
    Items_mask = 0x3f,
    QK_TAG_FPU = 0x1000,
    QK_TAG_SCHEDULE = 0x2000,
    QK_TAG_PROPAGATE = 0x4000,
    QK_TAG_ERROR = 0x8000,
    Label_shift = 16,
  };

  constexpr qk_msgtag_t() : raw(0) {}
  constexpr explicit qk_msgtag_t(uint32_t raw) : raw(raw) {}
  // Each field is cut to its width so that none spills into its neighbour; too large a value wraps
  // silently, and 64 words become 0.
  constexpr qk_msgtag_t(int label, unsigned words, unsigned items, uint32_t flags)
  : raw((static_cast<uint32_t>(label) << Label_shift) | (flags & 0xf000)
        | ((items & Items_mask) << Items_shift) | (words & Words_mask))
  {}

  [[nodiscard]] constexpr unsigned words() const { return raw & Words_mask; }
  [[nodiscard]] constexpr unsigned items() const { return (raw >> Items_shift) & Items_mask; }
  [[nodiscard]] constexpr uint32_t flags() const { return raw & 0xf000; }
  // The cast to int16_t restores the sign: 0xfff3 gives -13, not 65523.
  [[nodiscard]] constexpr int label() const { return static_cast<int16_t>(raw >> Label_shift); }
  [[nodiscard]] constexpr bool has_error() const { return raw & QK_TAG_ERROR; }
};
static_assert(sizeof(qk_msgtag_t) == 4);
static_assert(qk_msgtag_t(-13, 5, 1, qk_msgtag_t::QK_TAG_SCHEDULE).raw == 0xfff32045);
static_assert(qk_msgtag_t(0xfff32045).label() == -13);
