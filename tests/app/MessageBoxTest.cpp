// The program's boxes as Qt shows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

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

}  // namespace
}  // namespace fotoshuttle
