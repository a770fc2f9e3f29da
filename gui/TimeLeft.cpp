/*
 * Extrapolates linearly: the time left is the elapsed time scaled by remaining over progressed
 * units; FormatDuration writes it in minutes or hours.
 */
#include "gui/TimeLeft.h"

#include <cmath>

void TTimeLeft::Begin(TTime now, double done) {
  begun_ = true;
  start_ = now;
  startDone_ = done;
}

std::optional<std::chrono::seconds> TTimeLeft::Estimate(TTime now, double done,
                                                        double whole) const {
  if (!begun_) return std::nullopt;
  const std::chrono::duration<double> elapsed = now - start_;
  const double progressed = done - startDone_;
  // The negated test also rejects a NaN progress.
  if (elapsed < kSteadyAfter || !(progressed > 0)) return std::nullopt;
  // Done past whole counts as nothing remaining.
  const double remaining = whole > done ? whole - done : 0;
  // 4 s elapsed, 100 units since Begin, 300 remaining: ceil(4 * 300 / 100) = 12 s.
  const double left = std::ceil(elapsed.count() * remaining / progressed);
  // Beyond 99:59:59 the figure means nothing, and it would not fit.
  constexpr double kLongest = 100.0 * 3600 - 1;
  return std::chrono::seconds(static_cast<int64_t>(left < kLongest ? left : kLongest));
}

QString FormatDuration(std::chrono::seconds duration) {
  // A negative duration prints as 0:00.
  const int64_t total = duration.count() > 0 ? duration.count() : 0;
  const int64_t hours = total / 3600;
  const int64_t minutes = total / 60 % 60;
  const int64_t seconds = total % 60;
  const QChar zero(QLatin1Char('0'));
  if (hours > 0) {
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, zero)
        .arg(seconds, 2, 10, zero);
  }
  return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, zero);
}
