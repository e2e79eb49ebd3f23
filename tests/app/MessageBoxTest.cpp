// The program's boxes as Qt shows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/QtMessageBoxService.h"
#include "dialog/Settings.h"

namespace fotoshuttle {
namespace {

// A window manager cuts a title that does not fit beside the title bar's icon and buttons
// ("foto…ttle"); a box with a short text must still leave it room.
TEST(MessageBox, ABoxWithAShortTextIsWideEnoughForItsTitle) {
    constexpr int kTitleBarIconAndButtonsPx = 120;
    QtMessageBoxService service;
    for (const char* text : {"フォルダ監視開始", "再監視失敗", kMissingLogMessage}) {
        int width = 0;
        int titleWidth = 0;
        QTimer::singleShot(0, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (box != nullptr && box->isVisible()) {
                    width = box->width();
                    titleWidth = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        EXPECT_EQ(service.Show(text, BoxButtons::Ok), BoxAnswer::Ok);
        ASSERT_GT(titleWidth, 0) << text;
        EXPECT_GE(width, titleWidth + kTitleBarIconAndButtonsPx) << text;
    }
}

// A worker asked for a box just before the program began to end: by the time the GUI thread
// comes to it nobody is left to answer, so it never opens and the worker has its answer.
TEST(MessageBox, AWorkersBoxAskedForBeforeTheEndNeverOpens) {
    QtMessageBoxService service;
    std::atomic<bool> asking = false;
    std::atomic<bool> answered = false;
    BoxAnswer answer = BoxAnswer::Yes;
    std::thread worker([&] {
        asking = true;
        answer = service.Show("再監視失敗", BoxButtons::YesNo);
        answered = true;
    });
    while (!asking) {
        std::this_thread::yield();
    }
    // The event loop has not turned: the request, once made, waits for the GUI thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    service.RefuseFurtherBoxes();
    const bool ended = QTest::qWaitFor([&] { return answered.load(); }, 10000);
    if (!ended) {
        // A box opened after all and holds the worker: answer it, so the test can end.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                box->reject();
            }
        }
    }
    worker.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(answer, BoxAnswer::No);
}

// The start box of an unattended start: asked for from the watcher's thread, it presses its
// own OK once its time is up, and the watcher goes on as if someone had.
TEST(MessageBox, ABoxGivenSecondsClosesItselfWithOk) {
    QtMessageBoxService service;
    std::atomic<bool> answered = false;
    BoxAnswer answer = BoxAnswer::No;
    std::thread watcher([&] {
        answer = service.ShowClosingAfter("フォルダ監視開始", 1);
        answered = true;
    });
    const bool closed = QTest::qWaitFor([&] { return answered.load(); }, 10000);
    if (!closed) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                box->reject();
            }
        }
    }
    watcher.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, BoxAnswer::Ok);
}

}  // namespace
}  // namespace fotoshuttle
