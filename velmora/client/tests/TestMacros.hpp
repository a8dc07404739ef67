#pragma once

#include <gtest/gtest.h>

// Inside a test coroutine: stop the test here when cond is false.
#define CO_REQUIRE(cond)                      \
  do {                                        \
    if (!(cond)) {                            \
      ADD_FAILURE() << "required: " << #cond; \
      co_return;                              \
    }                                         \
  } while (0)
