#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace fotoshuttle {

// Whether the user has done anything with a window that the program showed unasked: pressed a
// mouse button or a key in it, turned the wheel over it, dragged something onto it, moved it,
// or activated it. Such a
// window may go again quietly only while it is untouched. Only one window is watched at a
// time, and only while it is: the application's events pass here meanwhile.
class UserTouchWatch : public QObject {
    Q_OBJECT

  public:
    explicit UserTouchWatch(QObject* parent = nullptr);
    ~UserTouchWatch() override;
    UserTouchWatch(const UserTouchWatch&) = delete;
    UserTouchWatch& operator=(const UserTouchWatch&) = delete;

    // Watches window from now on, untouched so far.
    void Watch(QWidget* window);
    void Stop();
    // Whether the watched window was touched (false once watching stopped untouched).
    bool touched() const { return m_touched; }
    bool watching() const { return !m_window.isNull(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> m_window;
    bool m_touched = false;
    bool m_painted = false;
};

}  // namespace fotoshuttle
