#pragma once
// The coroutine library under its C++20 names. A standard library that has it only as the
// Coroutines TS (libc++ 13, the browser build's) gets the TS's names brought into std.
#if __has_include(<coroutine>)
#include <coroutine>
#else
#include <experimental/coroutine>
namespace std {
using std::experimental::coroutine_handle;
using std::experimental::coroutine_traits;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace std
#endif
