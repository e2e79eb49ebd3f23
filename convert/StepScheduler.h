#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace fotoshuttle {

// Where a conversion's steps run. Each step is one call on the conversion's own thread; between
// two steps that thread is free for everything else it does (the dialog's event loop), so no
// step ever waits for another inside a loop of its own.
class StepScheduler {
  public:
    using Step = std::function<void()>;

    virtual ~StepScheduler() = default;
    // From any thread: step runs on the conversion's thread, after the steps posted before it.
    virtual void Post(Step step) = 0;
    // On the conversion's thread: step runs there once delay has passed.
    virtual void PostAfter(std::chrono::milliseconds delay, Step step) = 0;
};

// Runs the steps on the thread that calls RunUntil, for callers that have no event loop of
// their own (tests, benchmarks, tools): that thread sleeps while nothing is due.
class InlineSteps final : public StepScheduler {
  public:
    void Post(Step step) override;
    void PostAfter(std::chrono::milliseconds delay, Step step) override;
    // Runs each step as it becomes due until finished() holds after one.
    void RunUntil(const std::function<bool()>& finished);

  private:
    using Clock = std::chrono::steady_clock;

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Step> m_due;
    std::multimap<Clock::time_point, Step> m_timed;
};

}  // namespace fotoshuttle
