// Test helpers for the store's tests: a temporary till folder, result matchers, and a statement
// hook that counts and refuses chosen statements.
//
// Thread safety: TempDir is for one test; StatementRecorder may be used from the connection's
// threads (its hook runs under the connection lock) and read from the test thread.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "pos/store/sqlite.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::store::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ledgerfoil-store-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using ledgerfoil::testing::HasError;
using ledgerfoil::testing::HasErrorStartingWith;
using ledgerfoil::testing::HasKind;
using ledgerfoil::testing::IsOk;

// Records every statement offered to the hook and refuses those containing `refuse`.
class StatementRecorder {
 public:
  Db::StatementHook hook() {
    return [this](std::string_view sql) -> Status {
      std::lock_guard lock(mu_);
      seen_.emplace_back(sql);
      if (!refuse_.empty() && sql.find(refuse_) != std::string_view::npos) {
        if (skip_ > 0) {
          --skip_;
        } else {
          return Error("refused");
        }
      }
      return okStatus();
    };
  }

  // Refuse statements containing `part`, letting the first `skip` of them through.
  void refuse(std::string part, int skip = 0) {
    std::lock_guard lock(mu_);
    refuse_ = std::move(part);
    skip_ = skip;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
    refuse_.clear();
  }
  std::vector<std::string> statements() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t countStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& s : seen_)
      if (s.rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  std::string refuse_;
  int skip_ = 0;
};

}  // namespace ledgerfoil::store::testing
