// GoogleTest's usual main, but a run that skipped cases (missing data) and failed none exits
// with AULO_TEST_SKIPPED, the code ctest is told means "skipped".
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (RUN_ALL_TESTS() != 0) return 1;
  return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? AULO_TEST_SKIPPED : 0;
}
