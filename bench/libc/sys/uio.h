/*
 * Gives the benchmark's freestanding C sources the iovec type, alongside the shared C library
 * declarations.
 */
#include "../libc.h"
struct iovec {
  void *iov_base;
  size_t iov_len;
};
