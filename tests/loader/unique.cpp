// SPDX-License-Identifier: MIT
// A template's static data member of default visibility: g++ gives it
// binding STB_GNU_UNIQUE, one copy process-wide, resolved by glibc 2.11 on.

template <typename T>
struct Counter {
  static int value;
};
template <typename T>
int Counter<T>::value = 1;

int* t0225_unique() { return &Counter<int>::value; }
