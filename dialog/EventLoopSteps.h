#pragma once

#include <QObject>
#include <functional>

#include "convert/StepScheduler.h"

namespace fotoshuttle {

// A conversion's steps as events of the GUI thread's own event loop: posted steps are queued
// calls on the context object, pauses are its timers. Steps still pending when the context is
// destroyed never run.
class EventLoopSteps final : public StepScheduler {
  public:
    // Each step runs through around, which may hold what the step must not outlive.
    EventLoopSteps(QObject* context, std::function<void(const Step&)> around);

    void Post(Step step) override;
    void PostAfter(std::chrono::milliseconds delay, Step step) override;

  private:
    QObject* m_context;
    std::function<void(const Step&)> m_around;
};

}  // namespace fotoshuttle
