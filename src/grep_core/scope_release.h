// Releases a plain record with its own release function when the scope ends,
// on every path out of it.
#pragma once

template <class T, void (*Release)(T *)> class td_scope_release {
public:
  explicit td_scope_release(T *record) : record_(record) {}
  td_scope_release(const td_scope_release &) = delete;
  td_scope_release &operator=(const td_scope_release &) = delete;
  ~td_scope_release() { Release(record_); }

private:
  T *record_;
};
