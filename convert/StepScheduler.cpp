#include "convert/StepScheduler.h"

#include <utility>

namespace fotoshuttle {

void InlineSteps::Post(Step step) {
    {
        std::lock_guard lock(m_mutex);
        m_due.push_back(std::move(step));
    }
    m_posted.notify_all();
}

void InlineSteps::PostAfter(std::chrono::milliseconds delay, Step step) {
    std::lock_guard lock(m_mutex);
    m_timed.emplace(Clock::now() + delay, std::move(step));
}

void InlineSteps::RunUntil(const std::function<bool()>& finished) {
    while (!finished()) {
        Step step;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (!m_due.empty()) {
                    step = std::move(m_due.front());
                    m_due.pop_front();
                    break;
                }
                if (!m_timed.empty() && m_timed.begin()->first <= Clock::now()) {
                    step = std::move(m_timed.begin()->second);
                    m_timed.erase(m_timed.begin());
                    break;
                }
                if (m_timed.empty()) {
                    m_posted.wait(lock);
                } else {
                    m_posted.wait_until(lock, m_timed.begin()->first);
                }
            }
        }
        step();
    }
}

}  // namespace fotoshuttle
