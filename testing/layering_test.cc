// The layering of the code: each folder includes headers only of the folders it may use, so a
// subsystem cannot reach into the till or into a subsystem built on it. The table below is the one
// place that says who may use whom; a folder may use what its entries may use, transitively.
// Tests (`*_test.cc`, `*_testing.h`, `*_test_util.h`) may also use `testing/`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ledgerfoil::testing {
namespace {

namespace fs = std::filesystem;

// Folder → the folders it uses directly. Lower layers first.
const std::map<std::string, std::vector<std::string>>& layers() {
  static const auto* table = new std::map<std::string, std::vector<std::string>>{
      {"base", {}},
      {"orm/domain/quantity", {"base"}},
      {"orm/domain/measure", {"orm/domain/quantity"}},
      {"orm/domain/inventory", {"orm/domain/measure"}},
      {"orm/enums", {"orm/domain/inventory"}},
      {"orm/models", {"orm/enums"}},
      {"orm/domain/offline", {"orm/models"}},
      {"orm/domain/promotions", {"orm/models"}},
      {"orm/domain/pricing", {"orm/domain/promotions"}},
      {"pos/credentials", {"base"}},
      {"pos/identity", {"pos/credentials", "orm/domain/offline"}},
      {"pos/store", {"orm/models"}},
      {"pos/gateway", {"orm/domain/offline"}},
      {"pos/network", {"pos/gateway"}},
      {"pos/context", {"pos/store", "pos/gateway", "pos/identity"}},
      {"pos/catalog", {"pos/context"}},
      {"pos/session", {"pos/context", "pos/credentials"}},
      {"pos/shifts", {"pos/context"}},
      {"pos/selling", {"pos/catalog", "pos/session", "orm/domain/pricing"}},
      {"pos/sync", {"pos/session"}},
      {"pos/bridge", {"base"}},
      {"pos/shell", {"pos/bridge"}},
      {"pos/frontend", {"pos/shell"}},
      {"pos/app", {"pos/sync", "pos/selling", "pos/session", "pos/shifts", "pos/network", "pos/bridge"}},
      {"tools/ledgerfoil", {"pos/app", "pos/shell", "pos/frontend"}},
      // The demo back office: the commerce rules and the client's wire records, nothing of the till.
      {"tools/demo-backoffice", {"orm/domain/pricing", "pos/gateway"}},
      {"testing", {"pos/context", "pos/bridge"}},
      {"testing/integration", {"pos/app", "testing"}},
      {"bench", {"tools/ledgerfoil", "testing"}},
      {"fuzz", {"pos/gateway", "orm/domain/promotions"}},
  };
  return *table;
}

std::set<std::string> reachable(const std::string& folder) {
  std::set<std::string> seen;
  std::vector<std::string> todo{folder};
  while (!todo.empty()) {
    std::string f = todo.back();
    todo.pop_back();
    auto it = layers().find(f);
    if (it == layers().end()) continue;
    for (const std::string& d : it->second) {
      if (seen.insert(d).second) todo.push_back(d);
    }
  }
  return seen;
}

bool isTest(const std::string& name) {
  for (const char* suffix : {"_test.cc", "_testing.h", "_test_util.h"}) {
    const std::string s(suffix);
    if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

// The folders (relative to the source root) that hold C++ files, and their files.
std::map<std::string, std::vector<fs::path>> sourceFolders(const fs::path& root) {
  std::map<std::string, std::vector<fs::path>> out;
  for (const char* top : {"base", "orm", "pos", "tools", "testing", "bench", "fuzz"}) {
    if (!fs::exists(root / top)) continue;
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "node_modules") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = it->path().extension().string();
      if (!it->is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      out[fs::relative(it->path().parent_path(), root).generic_string()].push_back(it->path());
    }
  }
  return out;
}

// Every include of a project header whose folder the file's folder may not use.
std::vector<std::string> violations(const fs::path& root) {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> out;
  const auto folders = sourceFolders(root);
  for (const auto& [folder, files] : folders) {
    if (!layers().contains(folder)) {
      out.push_back(folder + ": a folder the layering table does not know; add it");
      continue;
    }
    const std::set<std::string> allowed = reachable(folder);
    for (const fs::path& file : files) {
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string used = fs::path(m[1].str()).parent_path().generic_string();
        if (used == folder || !folders.contains(used)) continue;
        if (allowed.contains(used) || (used == "testing" && isTest(file.filename().string()))) continue;
        out.push_back(fs::relative(file, root).generic_string() + " includes " + m[1].str() + ", but " + folder +
                      " may not use " + used);
      }
    }
  }
  return out;
}

TEST(LayeringTest, EveryFolderIncludesOnlyTheFoldersItMayUse) {
  const std::vector<std::string> found = violations(LEDGERFOIL_SOURCE_DIR);
  std::string report;
  for (const std::string& v : found) report += "\n  " + v;
  EXPECT_TRUE(found.empty()) << "layering broken:" << report;
}

TEST(LayeringTest, TheTableHasNoCycles) {
  for (const auto& [folder, _] : layers()) EXPECT_FALSE(reachable(folder).contains(folder)) << folder;
}

TEST(LayeringTest, TheRulesThatMatterHold) {
  const std::vector<std::pair<std::string, std::string>> forbidden = {
      {"orm/models", "pos/store"},     {"orm/domain/pricing", "pos/gateway"}, {"pos/store", "pos/gateway"},
      {"pos/gateway", "pos/store"},    {"pos/selling", "pos/shell"},         {"pos/selling", "pos/app"},
      {"pos/catalog", "pos/selling"},  {"pos/context", "pos/catalog"},       {"pos/app", "pos/shell"},
      {"tools/demo-backoffice", "pos/store"},   {"tools/demo-backoffice", "pos/context"},
      {"tools/demo-backoffice", "pos/network"}, {"tools/demo-backoffice", "pos/app"},
  };
  for (const auto& [from, to] : forbidden) EXPECT_FALSE(reachable(from).contains(to)) << from << " → " << to;
}

// The demo back office may use the client's wire records but never its transport: it answers in the
// back office's place, so it must not be able to call one.
TEST(LayeringTest, TheDemoBackOfficeUsesOnlyTheWireRecordsOfTheClient) {
  static const std::regex include(R"re(^\s*#\s*include\s+"pos/gateway/(client|http)\.h")re");
  const fs::path root = LEDGERFOIL_SOURCE_DIR;
  auto folders = sourceFolders(root);
  for (const fs::path& file : folders["tools/demo-backoffice"]) {
    if (isTest(file.filename().string())) continue;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) EXPECT_FALSE(std::regex_search(line, include)) << file << ": " << line;
  }
}

}  // namespace
}  // namespace ledgerfoil::testing
