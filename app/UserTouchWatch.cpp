/*
 * Decides whether the user has acted on one watched window by filtering every event in the
 * application while a watch runs. Watch resets the state and installs the filter. The first event
 * that counts sets m_touched and calls Stop, which removes the filter. eventFilter always returns
 * false, so no event is kept from its receiver.
 */
#include "app/UserTouchWatch.h"

#include <QCoreApplication>
#include <QEvent>

namespace fotoshuttle {

UserTouchWatch::UserTouchWatch(QObject* parent) : QObject(parent) {}

UserTouchWatch::~UserTouchWatch() {
    Stop();
}

void UserTouchWatch::Watch(QWidget* window) {
    Stop();
    m_window = window;
    m_touched = false;
    m_painted = false;
    QCoreApplication::instance()->installEventFilter(this);
}

void UserTouchWatch::Stop() {
    m_window = nullptr;
    // Stop also runs from the destructor, which may come after the application object is gone.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool UserTouchWatch::eventFilter(QObject* watched, QEvent* event) {
    // m_window is a QPointer, so once the window is destroyed it reads as null and events pass
    // unexamined.
    if (!m_window) {
        return false;
    }
    bool touch = false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
        case QEvent::ContextMenu:
        case QEvent::DragEnter: {
            auto* widget = qobject_cast<QWidget*>(watched);
            // Input goes to the child widget under the pointer or with focus, so the check
            // compares that widget's top-level window.
            touch = widget != nullptr && widget->window() == m_window;
            break;
        }
        case QEvent::WindowActivate:
            touch = watched == m_window;
            break;
        case QEvent::Paint:
            // The window manager places a window before it is first on screen; a move after
            // that is the user's.
            m_painted = m_painted || watched == m_window;
            break;
        case QEvent::Move:
            touch = watched == m_window && m_painted;
            break;
        default:
            break;
    }
    if (touch) {
        m_touched = true;
        Stop();
    }
    return false;
}

}  // namespace fotoshuttle
