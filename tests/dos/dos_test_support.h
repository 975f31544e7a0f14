// What every test in DOSBox starts with: skip, saying why, where DOSBox or
// the DOS build is missing; under LWCLK_CI (CI) fail instead.
#pragma once

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "dosbox_session.h"

#define REQUIRE_DOSBOX()                                                                           \
  do {                                                                                             \
    const std::string why = DosTestsUnavailable();                                                 \
    if (!why.empty()) {                                                                            \
      const char *ci = std::getenv("LWCLK_CI");                                                    \
      if (ci != nullptr && std::strcmp(ci, "1") == 0) {                                            \
        FAIL() << why;                                                                             \
      }                                                                                            \
      GTEST_SKIP() << why;                                                                         \
    }                                                                                              \
  } while (false)
