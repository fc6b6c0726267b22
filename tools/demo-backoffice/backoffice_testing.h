// A temporary data folder and a back office on it, for the demo back office's own tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "tools/demo-backoffice/backoffice.h"

namespace ledgerfoil::demo::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ledgerfoil-demo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Settings smallSettings(const std::filesystem::path& data) {
  Settings s;
  s.data = data;
  s.products = 100;
  s.pinHash = "m=64,t=1,p=1";  // cheap PIN hashes: tests open many back offices
  return s;
}

inline Call bodyCall(Json body) {
  Call c;
  c.body = std::move(body);
  return c;
}

}  // namespace ledgerfoil::demo::testing
