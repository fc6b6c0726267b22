// A fixture for command tests: a fresh folder for input files (removed afterwards) and a runner that
// captures the exit status, stdout and stderr of one `ledgerfoil` invocation.
//
// Thread safety: test-thread only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pos/store/store.h"
#include "tools/ledgerfoil/cli.h"

namespace ledgerfoil::cli::testing {

struct Outcome {
  int status;
  std::string out, err;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("ledgerfoil-" + std::string(info->test_suite_name()) + "-" + std::to_string(::getpid()) + "-" +
            info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file in the test's folder and answers its path.
  std::string write(const std::string& name, const std::string& content) {
    const std::filesystem::path p = dir_ / name;
    std::ofstream(p) << content;
    return p.string();
  }

  // Runs the program's command line (without the program name) with `stdinText` as input.
  static Outcome invoke(const std::vector<std::string>& args, const std::string& stdinText = "") {
    std::istringstream in(stdinText);
    std::ostringstream out, err;
    Io io{in, out, err};
    const int status = run(args, io);
    return {status, out.str(), err.str()};
  }

  std::filesystem::path dir_;
};

// A command test whose data root (the tills' folders and credentials) is the test's folder.
class DataRootCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    const char* before = std::getenv(store::kDataDirEnv.data());
    saved_ = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv(store::kDataDirEnv.data(), dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv(store::kDataDirEnv.data(), saved_->c_str(), 1);
    } else {
      ::unsetenv(store::kDataDirEnv.data());
    }
    CommandTest::TearDown();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace ledgerfoil::cli::testing
