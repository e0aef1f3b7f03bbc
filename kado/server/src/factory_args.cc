/*
 * Walks the typed arguments of a request in order, each successful call to next() taking one
 * header word and its value words from the shared reader.
 */
#include "factory_args.h"

#include "exceptions.h"

namespace Kado {

long long Factory_args::Arg::as_int() const
{
  if (len == 8)
    return static_cast<long long>(value[0] | uint64_t(value[1]) << 32);
  // The cast extends the sign: a 4-byte 0xffffffff becomes -1.
  return static_cast<int32_t>(value[0]);
}

Factory_args::Arg Factory_args::next()
{
  if (_ended || !_r.words_left())
    return { None, 0, nullptr };
  uint32_t const w = _r.word();
  if (w == 0 || w == 0x8000)
    {
      _ended = true;
      return { None, 0, nullptr };
    }
  unsigned const len = w >> 16;
  // Rounds up to whole words: 5 bytes take (5 + 3) / 4 = 2.
  unsigned const words = (len + 3) / 4;
  if (words > _r.words_left())
    throw_runtime_error(-Qk::QK_EMSGTOOSHORT);
  Arg a{ Type(w & 0x7f), len, _r.words_at() };
  _r.skip(words);
  return a;
}

long long Factory_args::integer(long long dflt)
{
  Arg a = next();
  if (a.type == None)
    return dflt;
  if (!a.is_int())
    throw_runtime_error(-Qk::QK_EINVAL);
  return a.as_int();
}

long long Factory_args::required_integer()
{
  Arg a = next();
  // An ended list gives type None, which fails this test too.
  if (!a.is_int())
    throw_runtime_error(-Qk::QK_EINVAL);
  return a.as_int();
}

}
