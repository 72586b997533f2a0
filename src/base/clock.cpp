#include "base/clock.h"

#include <condition_variable>
#include <mutex>

namespace base {

namespace {

class SteadyClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    bool sleep_until(TimePoint deadline, std::stop_token stop) override {
        // A private condition variable per sleep: nothing but the stop request can wake it,
        // and condition_variable_any registers that wake-up for us.
        std::mutex mutex;
        std::condition_variable_any never_notified;
        std::unique_lock lock(mutex);
        never_notified.wait_until(lock, stop, deadline, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

Clock& real_clock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace base
