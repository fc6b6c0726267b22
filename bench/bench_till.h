// What the benchmarks that run a whole till share: stopping on a setup failure, and a network monitor
// that never probes, so the till sells offline and nothing leaves the machine.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "pos/app/till.h"

namespace ledgerfoil::app::bench {

[[noreturn]] inline void die(const std::string& what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.message().c_str());
  std::abort();
}

class QuietMonitor final : public NetworkMonitor {
 public:
  std::string state() const override { return "offline"; }
  Json status() const override { return Json::object(); }
  Json check(std::stop_token) override { return Json::object(); }
  void observe(bool) override {}
  void run(std::stop_token) override {}
  void setChangeHandler(std::function<void(const Json&, const std::string&)>) override {}
  void setIntervals(std::chrono::seconds, std::chrono::seconds) override {}
};

}  // namespace ledgerfoil::app::bench
