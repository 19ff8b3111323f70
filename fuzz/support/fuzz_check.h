#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target checks on every input: a broken one stops the
// run with the condition's text, which the fuzzer then reports as a crash.
#define FUZZ_CHECK(condition)                                                        \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                            \
        }                                                                            \
    } while (false)
