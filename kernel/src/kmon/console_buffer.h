#pragma once
// A console that records all console output in a ring, so that what
// scrolled away can be shown again ("B") or searched.

#include "console.h"

class Console_buffer final : public Console
{
public:
  static constexpr size_t Default_size = 0x2000;

  Console_buffer() : Console(Enabled) {}

  // The ring at buf of size bytes (null: no buffer); recording starts.
  void set_buffer(char *buf, size_t size);
  void set_recording(bool on) { _recording = on; }

  int write(char const *s, size_t len) override;
  Mword get_attributes() const override { return Out | Buffer; }

  // The last `lines` lines, or (0) everything through the pager.
  void print_last(unsigned lines) const;
  // Every line that holds text, each occurrence highlighted.
  void search(char const *text) const;

  [[nodiscard]] size_t fill() const { return _fill; }

private:
  // The i-th oldest recorded byte.
  [[nodiscard]] char at(size_t i) const { return _buf[(_pos + _size - _fill + i) % _size]; }
  [[nodiscard]] bool nothing_to_show() const;

  char *_buf = nullptr;
  size_t _size = 0;
  size_t _pos = 0;
  size_t _fill = 0;
  bool _recording = false;
};
