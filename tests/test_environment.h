#pragma once
// The real captures under ../shared/captures are not part of the source
// tree: a test that needs one skips, saying so, where they are absent, but
// fails when the environment variable CI is set, where a skip would hide a
// missing corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::testing {

inline bool corpus_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace tarnwick::testing

// In a test body: ends the test unless `required` exists.
#define TARNWICK_REQUIRE_SHARED(required)                                                           \
  do {                                                                                            \
    const std::filesystem::path required_shared_path_ = (required);                                \
    if (!std::filesystem::exists(required_shared_path_)) {                                        \
      if (::tarnwick::testing::corpus_required())                                                 \
        FAIL() << required_shared_path_ << " is missing and CI is set: the shared captures must " \
               << "be present";                                                                   \
      GTEST_SKIP() << required_shared_path_ << " not available (../shared/captures absent)";      \
    }                                                                                             \
  } while (0)
