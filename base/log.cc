/*
 * Writes each log message as one stamped line to standard error, or instead hands it unstamped to
 * every live ScopedLogCapture. A single process-wide mutex guards the capture list, each capture's
 * lines and the write itself. Captures register and unregister in their constructor and
 * destructor, and read their lines under that same lock.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/time.h"

namespace ledgerfoil {
namespace {

struct LogState {
  std::mutex mu;
  std::vector<ScopedLogCapture*> captures;  // guarded by mu
};

LogState& state() {
  static LogState* s = new LogState;  // never destroyed: threads may log during exit
  return *s;
}

// Trailing breaks are removed first, so a message ending in "\r\n" leaves no trailing spaces. Each
// break left inside becomes one space.
std::string oneLine(std::string_view message) {
  std::string out(message);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

void logLine(std::string_view message) {
  std::string text = oneLine(message);
  // The stamp and the full line are built before the lock is taken, so only the hand-off or the
  // write happens under it.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::string line = formatLocalLogStamp(now);
  line.push_back(' ');
  line += text;
  line.push_back('\n');

  LogState& s = state();
  std::lock_guard lock(s.mu);
  // While any capture is alive, nothing reaches standard error, and each capture gets the message
  // without the stamp.
  if (!s.captures.empty()) {
    for (ScopedLogCapture* c : s.captures) c->lines_.push_back(text);
    return;
  }
  // The whole line goes out in one fwrite under the lock and is flushed at once.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

ScopedLogCapture::ScopedLogCapture() {
  LogState& s = state();
  std::lock_guard lock(s.mu);
  s.captures.push_back(this);
}

ScopedLogCapture::~ScopedLogCapture() {
  LogState& s = state();
  std::lock_guard lock(s.mu);
  std::erase(s.captures, this);
}

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard lock(state().mu);
  return lines_;
}

bool ScopedLogCapture::contains(std::string_view part) const {
  std::lock_guard lock(state().mu);
  for (const std::string& l : lines_)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

void ScopedLogCapture::clear() {
  std::lock_guard lock(state().mu);
  lines_.clear();
}

}  // namespace ledgerfoil
