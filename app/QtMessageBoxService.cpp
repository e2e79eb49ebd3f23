#include "app/QtMessageBoxService.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/ProcessInfo.h"

namespace fotoshuttle {
namespace {

// A box is as wide as its text, and a short text leaves the window manager too little room
// for the title ("foto…ttle"): the box is made at least as wide as its title plus the title
// bar's icon and buttons.
void KeepTitleUncut(QMessageBox* box) {
    constexpr int kTitleBarExtrasPx = 160;
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    const int titleWidth =
        QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + kTitleBarExtrasPx;
    // QMessageBox sets its own size from its grid; a spacer across the grid widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

QMessageBox* MakeBox(const std::string& text, BoxButtons buttons, int closeAfterSeconds = 0) {
    // Also on stderr, so a session log keeps what an unattended program had to say.
    std::fprintf(stderr, "%s: %s\n", ExecutableName().c_str(), text.c_str());
    std::fflush(stderr);
    // A box of ours replaces any busy cursor, so the user sees that an answer is wanted.
    while (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    auto* box = new QMessageBox();
    box->setWindowTitle(QString::fromStdString(ExecutableName()));
    box->setText(QString::fromStdString(text));
    if (buttons == BoxButtons::Ok) {
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
    } else {
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
    }
    KeepTitleUncut(box);
    if (closeAfterSeconds > 0 && buttons == BoxButtons::Ok) {
        // The box's own timer: whoever dismisses the box first also ends the timer.
        auto* timer = new QTimer(box);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, box, [box] {
            if (box->isVisible()) {
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer->start(std::chrono::seconds(closeAfterSeconds));
    }
    return box;
}

// Only the caller waits for the answer; the program's other windows stay usable.
void ShowWithoutModality(QMessageBox* box) {
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
}

BoxAnswer AnswerOf(int result, BoxButtons buttons) {
    if (buttons == BoxButtons::Ok) {
        return BoxAnswer::Ok;
    }
    return result == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

// Where the GUI thread leaves the answer for a waiting worker. Never answered means the
// program is ending; the worker then waits until the process is gone.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable answered;
    bool ready = false;
    BoxAnswer answer = BoxAnswer::Ok;
};

}  // namespace

BoxAnswer QtMessageBoxService::Show(const std::string& text, BoxButtons buttons) {
    return ShowBox(text, buttons, 0);
}

BoxAnswer QtMessageBoxService::ShowClosingAfter(const std::string& text, int seconds) {
    return ShowBox(text, BoxButtons::Ok, seconds);
}

BoxAnswer QtMessageBoxService::ShowBox(const std::string& text, BoxButtons buttons,
                                       int closeAfterSeconds) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || refusesBoxes()) {
        return UnseenAnswer(buttons);
    }
    if (QThread::currentThread() == application->thread()) {
        // The caller waits in a loop of its own while the box is open; the box holds up no
        // other window, so the tray menu and the watcher's notices are still served.
        std::unique_ptr<QMessageBox> box(MakeBox(text, buttons, closeAfterSeconds));
        QEventLoop loop;
        int result = QMessageBox::NoButton;
        QObject::connect(box.get(), &QMessageBox::finished, &loop, [&](int answer) {
            result = answer;
            loop.quit();
        });
        ShowWithoutModality(box.get());
        loop.exec();
        return AnswerOf(result, buttons);
    }
    auto pending = std::make_shared<PendingAnswer>();
    QMetaObject::invokeMethod(
        application,
        [this, text, buttons, closeAfterSeconds, pending] {
            // The program began to end after the request was made: the box never opens.
            if (refusesBoxes()) {
                {
                    std::lock_guard lock(pending->mutex);
                    pending->answer = UnseenAnswer(buttons);
                    pending->ready = true;
                }
                pending->answered.notify_all();
                return;
            }
            QMessageBox* box = MakeBox(text, buttons, closeAfterSeconds);
            box->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(box, &QMessageBox::finished, box, [buttons, pending](int result) {
                {
                    std::lock_guard lock(pending->mutex);
                    pending->answer = AnswerOf(result, buttons);
                    pending->ready = true;
                }
                pending->answered.notify_all();
            });
            ShowWithoutModality(box);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    pending->answered.wait(lock, [&] { return pending->ready; });
    return pending->answer;
}

void QtMessageBoxService::ShowWithoutWaiting(const std::string& text) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [this, text] {
            if (refusesBoxes()) {
                return;
            }
            QMessageBox* box = MakeBox(text, BoxButtons::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            ShowWithoutModality(box);
        },
        Qt::QueuedConnection);
}

}  // namespace fotoshuttle
