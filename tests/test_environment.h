#pragma once
// The real captures under ../shared/captures are not part of the source
// tree: a test that needs one skips, saying so, where they are absent, but
// fails when the environment variable CI is set, where a skip would hide a
// missing corpus. The same holds for the tools some tests run (tshark,
// LibreOffice, ...): scripts/deps installs every one, so under CI a missing
// tool is a failure naming it, and elsewhere a skip that says what to install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnwick::testing {

inline bool corpus_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// Whether `command` names a program on PATH.
inline bool tool_installed(const std::string& command) {
  return std::system(("command -v '" + command + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tarnwick::testing

// In a test body: ends the test unless `installed` holds; `what` names the
// missing tool or file and the Debian package scripts/deps installs it from.
#define TARNWICK_REQUIRE_INSTALLED(installed, what)                                                   \
  do {                                                                                               \
    if (!(installed)) {                                                                              \
      if (::tarnwick::testing::corpus_required())                                                    \
        FAIL() << what << " is missing and CI is set: scripts/deps installs it";                     \
      GTEST_SKIP() << what << " is not installed (scripts/deps installs it)";                         \
    }                                                                                                \
  } while (0)

// In a test body: ends the test unless the program `command` is on PATH.
#define TARNWICK_REQUIRE_TOOL(command, package)                                                       \
  TARNWICK_REQUIRE_INSTALLED(::tarnwick::testing::tool_installed(command),                           \
                             (command) << " (Debian package " << (package) << ")")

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
