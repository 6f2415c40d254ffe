#pragma once
// A small file for the browser tests, converted once per suite: a struct of
// an integer column (zoned), a string column in two chunks and a nested
// struct.

#include <gtest/gtest.h>

#include <string>

#include "browse/app_state.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel::tui::browse {

class BrowseFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static std::string path() { return dir_ + "/data.tarnel"; }
  static std::string dir() { return dir_; }
  // A fresh state at the root of the file.
  AppState open_state() const;
  // A copy of the file named `name` in `dir()` whose first column's data
  // (reached with Enter, Enter) cannot be decoded.
  std::string broken_copy(const std::string& name) const;

  static std::string dir_;
  static Runtime* runtime_;
  static TarnelSession* session_;
};

}  // namespace tarnel::tui::browse
