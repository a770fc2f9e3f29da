// How long a piece of work still takes, estimated from the rate at which it
// went so far, and how the progress window writes such a time. The work is
// counted in units of its own (output frames of one file, bytes of a
// batch); the clock is handed in, so that tests can drive it.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The clock the progress window reads: std::chrono::steady_clock::now, or a
// test's own.
using TProgressClock = std::function<std::chrono::steady_clock::time_point()>;

class TTimeLeft {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  // Time the work must run before an estimate is given: earlier ones jump
  // about with the start-up of a conversion and the first blocks.
  static constexpr std::chrono::milliseconds kSteadyAfter{2000};

  // Measures from `now`, when `done` units were done already.
  void Begin(TTime now, double done);
  bool Begun() const { return begun_; }

  // The time left when `done` of `whole` units are done at `now`, from the
  // rate since Begin; empty until the estimate is steady (kSteadyAfter has
  // passed and some work was done since Begin). Rounded up to whole
  // seconds, so that it reads 0 only when the work is done; at most
  // 99:59:59.
  std::optional<std::chrono::seconds> Estimate(TTime now, double done, double whole) const;

 private:
  bool begun_ = false;
  TTime start_{};         // when measuring began
  double startDone_ = 0;  // units done then
};

// "m:ss", or "h:mm:ss" from an hour on: 0:07, 12:05, 1:02:03.
QString FormatDuration(std::chrono::seconds duration);
