// Compiled into every test program: the paths the tests need, set before
// main() unless the caller's environment already names them.
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    setenv("TZ", "UTC", 0);
    setenv("TARNWICK_SOURCE_DIR", TARNWICK_TEST_SOURCE_DIR, 0);
    setenv("TARNWICK_SHARED_DIR", TARNWICK_TEST_SHARED_DIR, 0);
    setenv("TARNWICK_PROGRAM", TARNWICK_TEST_PROGRAM, 0);
  }
} const test_environment;

}  // namespace
