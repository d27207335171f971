// Polling for what another process does.
#ifndef QOV_TEST_WAIT_UNTIL_H_
#define QOV_TEST_WAIT_UNTIL_H_

#include <chrono>
#include <thread>

namespace qovtest {

// Polls until the condition holds or the time is up. The limits callers
// give are far above what the steps take on an idle machine, so a busy one
// does not fail the tests.
template <typename Condition>
bool waitUntil(Condition holds, int seconds = 60) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qovtest

#endif  // QOV_TEST_WAIT_UNTIL_H_
