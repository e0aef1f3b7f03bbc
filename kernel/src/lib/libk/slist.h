#pragma once
// Singly linked list that is only ever extended: items are pushed at the
// head by compare-and-swap, so any CPU may add while others walk it.
// Items are T objects deriving from Slist_item<T>.

template<typename T> class Slist;

template<typename T>
class Slist_item
{
  friend class Slist<T>;

public:
  [[nodiscard]] T *next() const { return _next; }

private:
  T *_next = nullptr;
};

template<typename T>
class Slist
{
public:
  void push_front(T *e)
  {
    T *h = __atomic_load_n(&_head, __ATOMIC_ACQUIRE);
    do
      e->_next = h;
    while (!__atomic_compare_exchange_n(&_head, &h, e, true,
                                        __ATOMIC_RELEASE, __ATOMIC_ACQUIRE));
  }

  [[nodiscard]] T *front() const { return __atomic_load_n(&_head, __ATOMIC_ACQUIRE); }

private:
  T *_head = nullptr;
};
