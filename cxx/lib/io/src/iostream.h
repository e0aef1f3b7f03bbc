#pragma once
// The output streams of the user-level programs: a stream writes texts and
// numbers through the one back end that its program supplies.

namespace Qk {

extern char const hex_chars[17];

// A number-base switch for a stream.
class IOModifier
{
public:
  explicit constexpr IOModifier(int base) : _base(base) {}
  [[nodiscard]] constexpr int base() const { return _base; }
  constexpr bool operator==(IOModifier const &) const = default;

private:
  int _base;
};

// Bases 10 and 16.
extern IOModifier const dec;
extern IOModifier const hex;

class IOBackend
{
public:
  virtual ~IOBackend() = default;
  virtual void write(char const *text, int length) = 0;

  // dec and hex switch the base; other values change nothing.
  void write(IOModifier m);
  // Digits in the current base, '-' before a negative value.
  void write(long long value);
  void write(unsigned long long value);
  // Digits in `base` (2 to 16; another base counts as 10), left-padded with
  // `pad` to `width` characters; width and digits are at most 30.
  void write(unsigned long long value, int base, int width = 0, char pad = ' ');

  [[nodiscard]] IOModifier mode() const { return IOModifier(int_mode); }

private:
  int int_mode = 10;
};

// Every operation does nothing while the back end is null.
class BasicOStream
{
public:
  explicit constexpr BasicOStream(IOBackend *backend = nullptr) : _backend(backend) {}

  void set_backend(IOBackend *backend) { _backend = backend; }
  // The current base (10 without a back end).
  [[nodiscard]] IOModifier mode() const { return _backend ? _backend->mode() : dec; }

  // A null text writes "(NULL)".
  BasicOStream &operator<<(char const *text);
  BasicOStream &operator<<(IOModifier m);
  BasicOStream &operator<<(short v) { return signed_out(v); }
  BasicOStream &operator<<(int v) { return signed_out(v); }
  BasicOStream &operator<<(long v) { return signed_out(v); }
  BasicOStream &operator<<(long long v) { return signed_out(v); }
  BasicOStream &operator<<(unsigned short v) { return unsigned_out(v); }
  BasicOStream &operator<<(unsigned v) { return unsigned_out(v); }
  BasicOStream &operator<<(unsigned long v) { return unsigned_out(v); }
  BasicOStream &operator<<(unsigned long long v) { return unsigned_out(v); }
  // A character would otherwise print as its code.
  BasicOStream &operator<<(char) = delete;

private:
  BasicOStream &signed_out(long long v);
  BasicOStream &unsigned_out(unsigned long long v);

  IOBackend *_backend;
};

extern BasicOStream cout;
extern BasicOStream cerr;

// Each program's own: makes its back end once (base 10) and points cout and
// cerr at it; later calls do nothing.
void iostream_init();

namespace Internal {
// One per unit that uses the streams, so that they work in its static
// constructors too.
struct Iostream_init_caller
{
  Iostream_init_caller() { iostream_init(); }
};
}

}

namespace {
Qk::Internal::Iostream_init_caller const qk_iostream_init_caller;
}
