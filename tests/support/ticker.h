// Ticker: calls a function from every pass of the Qt event loop while it
// lives, for tests that act on windows while a long operation runs (during a
// conversion those passes happen inside the progress callback).
#pragma once

#include <QTimer>
#include <functional>

namespace kvx::test {

class Ticker {
 public:
  explicit Ticker(std::function<void()> onTick);

 private:
  QTimer timer_;
};

}  // namespace kvx::test
