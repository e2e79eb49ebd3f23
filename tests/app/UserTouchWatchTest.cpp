// What counts as the user touching a window the program showed unasked, with real widgets and
// the events Qt delivers for mouse, keys, the wheel, moves and activation.
#include "app/UserTouchWatch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <functional>
#include <memory>

namespace fotoshuttle {
namespace {

struct Window {
    Window() {
        auto* layout = new QVBoxLayout(&widget);
        button = new QPushButton("button", &widget);
        edit = new QLineEdit(&widget);
        layout->addWidget(button);
        layout->addWidget(edit);
        widget.resize(200, 120);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    QWidget widget;
    QPushButton* button;
    QLineEdit* edit;
};

TEST(UserTouchWatch, WhatTheUserDoesWithTheWindowTouchesItAndNothingElseDoes) {
    struct Case {
        const char* what;
        std::function<void(Window& watched, Window& other)> act;
        bool touches;
    } cases[] = {
        {"a click on one of its controls",
         [](Window& w, Window&) { QTest::mouseClick(w.button, Qt::LeftButton); }, true},
        {"a key", [](Window& w, Window&) { QTest::keyClick(w.edit, Qt::Key_A); }, true},
        {"the wheel",
         [](Window& w, Window&) {
             QWheelEvent wheel(QPointF(5, 5), w.edit->mapToGlobal(QPointF(5, 5)), QPoint(),
                               QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                               false);
             QApplication::sendEvent(w.edit, &wheel);
         },
         true},
        {"dragging files onto it",
         [](Window& w, Window&) {
             QMimeData files;
             files.setUrls({QUrl::fromLocalFile("/tmp/a.jpg")});
             QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton,
                                   Qt::NoModifier);
             QApplication::sendEvent(w.edit, &enter);
         },
         true},
        {"moving it once it is on screen",
         [](Window& w, Window&) {
             w.widget.repaint();
             w.widget.move(w.widget.pos() + QPoint(40, 30));
             QTest::qWait(50);
         },
         true},
        {"activating it",
         [](Window& w, Window& other) {
             other.widget.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&other.widget));
             w.widget.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&w.widget));
         },
         true},
        {"a click and a key in another window",
         [](Window&, Window& other) {
             QTest::mouseClick(other.button, Qt::LeftButton);
             QTest::keyClick(other.edit, Qt::Key_A);
         },
         false},
        {"the program repainting and resizing it",
         [](Window& w, Window&) {
             w.widget.repaint();
             w.widget.resize(260, 150);
             w.edit->setText("changed");
             // The window's geometry changes once the window system has answered the resize,
             // which delivers its events: none of them can come after the check.
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] { return w.widget.windowHandle()->geometry().size() == QSize(260, 150); }));
             QCoreApplication::sendPostedEvents();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window other;
        Window watched;
        // The other window holds the activation, as the user's own work does.
        other.widget.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other.widget));
        UserTouchWatch watch;
        watch.Watch(&watched.widget);
        c.act(watched, other);
        EXPECT_EQ(watch.touched(), c.touches);
        EXPECT_EQ(watch.watching(), !c.touches);
    }
}

TEST(UserTouchWatch, AWindowGoneMeanwhileIsWatchedNoMore) {
    UserTouchWatch watch;
    {
        Window watched;
        watch.Watch(&watched.widget);
    }
    EXPECT_FALSE(watch.watching());
    EXPECT_FALSE(watch.touched());
}

}  // namespace
}  // namespace fotoshuttle
