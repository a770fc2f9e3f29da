/*
 * A zero-interval QTimer fires whenever the event loop runs, calling onTick each time.
 */
#include "tests/support/ticker.h"

#include <utility>

namespace kvx::test {

Ticker::Ticker(std::function<void()> onTick) {
  timer_.setInterval(0);
  QObject::connect(&timer_, &QTimer::timeout, std::move(onTick));
  timer_.start();
}

}  // namespace kvx::test
