// The process log: standard error, one line per event, "YYYY/MM/DD HH:MM:SS " (local time) and the
// message. No levels; callers start the message with their area ("tills: ..."). Never log secrets.
//
// Line breaks inside a message become spaces, so one event is always one line (and text from
// outside cannot forge extra lines).
//
// Thread safety: safe from any thread; each line is written whole under one lock, so lines from
// different threads never interleave.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledgerfoil {

void logLine(std::string_view message);

template <class... A>
void logf(fmt::format_string<A...> format, A&&... args) {
  logLine(fmt::format(format, std::forward<A>(args)...));
}

// For tests: while alive, log lines are collected here (without the stamp) instead of going to
// standard error. With several captures alive, each receives every line.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // The lines so far (a copy: other threads may still be logging).
  std::vector<std::string> lines() const;
  // True when some line contains `part`.
  bool contains(std::string_view part) const;
  void clear();

 private:
  friend void logLine(std::string_view message);
  std::vector<std::string> lines_;  // guarded by the log's lock
};

}  // namespace ledgerfoil
