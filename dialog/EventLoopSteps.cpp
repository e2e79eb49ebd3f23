#include "dialog/EventLoopSteps.h"

#include <QMetaObject>
#include <QTimer>
#include <utility>

namespace fotoshuttle {

EventLoopSteps::EventLoopSteps(QObject* context, std::function<void(const Step&)> around)
    : m_context(context), m_around(std::move(around)) {}

void EventLoopSteps::Post(Step step) {
    QMetaObject::invokeMethod(
        m_context, [around = m_around, step = std::move(step)] { around(step); },
        Qt::QueuedConnection);
}

void EventLoopSteps::PostAfter(std::chrono::milliseconds delay, Step step) {
    QTimer::singleShot(delay, m_context,
                       [around = m_around, step = std::move(step)] { around(step); });
}

}  // namespace fotoshuttle
