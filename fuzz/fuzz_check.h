// The one assertion the fuzz targets use: a broken property prints what broke and aborts, which
// libFuzzer and the replay runner both report as a failing input. Never compiled out (unlike
// assert), since release-mode fuzzing is where it matters.
//
// Thread safety: stateless.
#pragma once

#include <cstdio>
#include <cstdlib>

#define LF_FUZZ_CHECK(cond, what)                                                         \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                   what);                                                                 \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)
