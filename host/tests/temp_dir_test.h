// A test fixture with a fresh directory of its own, removed at the end.
#ifndef QAD_HOST_TESTS_TEMP_DIR_TEST_H
#define QAD_HOST_TESTS_TEMP_DIR_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qad::host {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qad_host_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

}  // namespace qad::host

#endif  // QAD_HOST_TESTS_TEMP_DIR_TEST_H
