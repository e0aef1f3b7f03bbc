#pragma once
// Freed slab elements filled with a pattern while a test asks for it, so
// that a read of an object after its element went back shows as garbage
// instead of the old value the host memory still holds.

class Slab_poison
{
public:
  static constexpr unsigned char Pattern = 0xa5;

  Slab_poison() { _on = true; }
  ~Slab_poison() { _on = false; }
  Slab_poison(Slab_poison const &) = delete;
  Slab_poison &operator=(Slab_poison const &) = delete;

  [[nodiscard]] static bool on() { return _on; }

private:
  static inline bool _on = false;
};
