// A test fixture whose test runs in a fresh temporary installation: LauncherDirectory points at
// it for the test's length.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core_test_util.h"
#include "install_dir.h"

namespace core_test {

class InstallationTest : public testing::Test {
 protected:
  void SetUp() override { SetLauncherDirectoryForTesting(dir_.Path()); }
  void TearDown() override { SetLauncherDirectoryForTesting(L""); }

  std::wstring At(const std::wstring& relative) const { return dir_ / relative; }
  void Put(const std::wstring& relative, const std::string& bytes) {
    ASSERT_TRUE(WriteBytes(At(relative), bytes));
  }
  std::string Get(const std::wstring& relative) const { return ReadBytes(At(relative)); }

  TempDir dir_;
};

}  // namespace core_test
