#pragma once
// Intrusive list whose items keep the address of the word that points to
// them (the head or the previous item's next field), so that an item leaves
// the list without a search. Items are T objects deriving from Hlist_item<T>.

template<typename T> class Hlist;

template<typename T>
class Hlist_item
{
  friend class Hlist<T>;

public:
  [[nodiscard]] T *next() const { return _next; }
  [[nodiscard]] bool listed() const { return _pprev; }

private:
  T *_next = nullptr;
  T **_pprev = nullptr;
};

template<typename T>
class Hlist
{
public:
  [[nodiscard]] bool empty() const { return !_head; }
  [[nodiscard]] T *front() const { return _head; }

  void push_front(T *e)
  {
    e->_next = _head;
    if (_head)
      _head->_pprev = &e->_next;
    _head = e;
    e->_pprev = &_head;
  }

  static void remove(T *e)
  {
    *e->_pprev = e->_next;
    if (e->_next)
      e->_next->_pprev = e->_pprev;
    e->_next = nullptr;
    e->_pprev = nullptr;
  }

  [[nodiscard]] T *pop_front()
  {
    T *e = _head;
    if (e)
      remove(e);
    return e;
  }

private:
  T *_head = nullptr;
};
