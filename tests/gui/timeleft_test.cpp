#include "gui/TimeLeft.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kvx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const TTimeLeft::TTime kStart = TTimeLeft::TTime() + std::chrono::hours(5);

TEST(TimeLeft, NothingBeforeItBegins) {
  const TTimeLeft time;
  EXPECT_FALSE(time.Begun());
  EXPECT_EQ(time.Estimate(kStart + seconds(10), 50, 100), std::nullopt);
}

// The rate since Begin, from the units done then: work that began at
// `startDone` and reached `done` of `whole` after `elapsed`.
TEST(TimeLeft, EstimatesFromTheRateSinceItBeganOnceSteady) {
  const struct {
    double startDone;
    milliseconds elapsed;
    double done;
    double whole;
    std::optional<seconds> left;
  } cases[] = {
      {0, milliseconds(1999), 50, 100, std::nullopt},  // not steady yet
      {0, milliseconds(2000), 50, 100, seconds(2)},
      {0, milliseconds(2000), 0, 100, std::nullopt},  // nothing done: no rate
      {40, milliseconds(5000), 40, 100, std::nullopt},
      {0, milliseconds(4000), 25, 100, seconds(12)},
      {40, milliseconds(6000), 70, 100, seconds(6)},  // 30 units in 6 s
      {0, milliseconds(3000), 7, 10, seconds(2)},     // 1.29 s rounds up
      {0, milliseconds(3000), 100, 100, seconds(0)},
      {0, milliseconds(3000), 120, 100, seconds(0)},      // past the end: done
      {0, milliseconds(2000), 1, 1e12, seconds(359999)},  // capped at 99:59:59
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.startDone) + " " + std::to_string(c.elapsed.count()) + " ms " +
                 std::to_string(c.done) + " of " + std::to_string(c.whole));
    TTimeLeft time;
    time.Begin(kStart, c.startDone);
    EXPECT_TRUE(time.Begun());
    EXPECT_EQ(time.Estimate(kStart + c.elapsed, c.done, c.whole), c.left);
  }
}

TEST(FormatDuration, MinutesAndSecondsThenHours) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0:00"},     {7, "0:07"},       {59, "0:59"},      {60, "1:00"},          {725, "12:05"},
      {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {360000, "100:00:00"}, {-5, "0:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatDuration(seconds(c.seconds)), QString::fromLatin1(c.text));
  }
}

}  // namespace
}  // namespace kvx::test
