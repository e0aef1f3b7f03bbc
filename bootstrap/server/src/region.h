/*
 * The list works in an array that the caller hands to init(), so it needs no heap, and init() has
 * to run before the first add(). Ranges go in by copy, while find(), contains() and the iterators
 * give pointers into that array. Insertion, removal and merging shift the entries, so such a
 * pointer may name another range afterwards.
 */
#pragma once
// The boot loader's view of memory: address ranges with a type, kept in
// bounded sorted lists.

#include <stdint.h>

class Region
{
public:
  // The values index the name table in type_name(); a new type needs an entry there as well.
  enum Type : uint16_t
  {
    No_mem = 0,
    Kernel = 1,
    Pager0 = 2,
    Boot = 3,
    Root = 4,
    Arch = 5,
    Ram = 6,
    Info = 7,
  };

  // Sub type of ranges that belong to the root task.
  static constexpr uint16_t Sub_root = 7;
  // Sub type that, with type Boot, marks temporary boot ranges.
  static constexpr uint16_t Sub_boot_temporary = 5;

  Region() = default;
  Region(uint64_t begin, uint64_t end, char const *name = nullptr,
         Type t = No_mem, uint16_t sub = 0);

  static Region start_size(uint64_t begin, uint64_t size, char const *name = nullptr,
                           Type t = No_mem, uint16_t sub = 0);

  [[nodiscard]] uint64_t begin() const { return _begin; }
  [[nodiscard]] uint64_t end() const { return _end; }
  // The full 64-bit range wraps to 0.
  [[nodiscard]] uint64_t size() const { return _end - _begin + 1; }
  [[nodiscard]] char const *name() const { return _name; }
  [[nodiscard]] Type type() const { return _t; }
  [[nodiscard]] uint16_t sub_type() const { return _s; }

  void begin(uint64_t b);
  void end(uint64_t e);
  // Stores only the pointer, so the text must outlive the region.
  void name(char const *n) { _name = n; }
  void type(Type t) { _t = t; }
  void sub_type(uint16_t s) { _s = s; }

  // One shared byte is enough; [0, 0xfff] and [0x1000, 0x1fff] only touch and do not overlap.
  [[nodiscard]] bool overlaps(Region const &r) const
  { return r._begin <= _end && _begin <= r._end; }
  [[nodiscard]] bool contains(Region const &r) const
  { return _begin <= r._begin && r._end <= _end; }

  // Six-character type name.
  [[nodiscard]] char const *type_name() const;
  void print() const;
  void vprint() const;

private:
  uint64_t _begin = 0;
  uint64_t _end = 0;
  char const *_name = nullptr;
  Type _t = No_mem;
  uint16_t _s = 0;
};

class Region_list
{
public:
  void init(Region *store, unsigned capacity, char const *name,
            uint64_t max_combined_size = ~0ull, uint64_t address_limit = ~0ull);

  void add(Region const &r, bool may_overlap = false);
  void add_nolimitcheck(Region const &r, bool may_overlap = false);
  [[nodiscard]] bool sub(Region const &r);
  [[nodiscard]] Region *find(Region const &r);
  [[nodiscard]] Region *contains(Region const &r);
  // Here and in find_free_rev(), align is a power-of-two exponent and 0 means that nothing was
  // found, so address 0 cannot be told from failure.
  [[nodiscard]] uint64_t find_free(Region const &search, uint64_t size, unsigned align);
  [[nodiscard]] uint64_t find_free_rev(Region const &search, uint64_t size, unsigned align);
  void remove(Region *entry);
  void optimize();
  void dump();

  // Affects later add() calls only; entries already listed are not trimmed.
  void set_max_combined_size(uint64_t s) { _max_combined_size = s; }

  [[nodiscard]] Region *begin() const { return _reg; }
  [[nodiscard]] Region *end() const { return _end; }
  [[nodiscard]] unsigned count() const { return static_cast<unsigned>(_end - _reg); }
  [[nodiscard]] char const *name() const { return _name; }
  [[nodiscard]] uint64_t combined_size() const { return _combined_size; }

private:
  // One past the last used entry, whereas _max is one past the storage; the list is full when they
  // meet.
  Region *_end = nullptr;
  Region *_max = nullptr;
  Region *_reg = nullptr;
  char const *_name = nullptr;
  uint64_t _max_combined_size = ~0ull;
  uint64_t _address_limit = ~0ull;
  uint64_t _combined_size = 0;
};
