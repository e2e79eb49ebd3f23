// The two folder lists under the mouse, on a shown dialog and a desktop whose associations
// the test decides: right presses, double clicks and drops.
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "tests/dialog/DialogFixture.h"
#include "tests/support/DesktopAssociations.h"
#include "tests/support/EventLoopWait.h"

namespace fotoshuttle {
namespace {

using testing::WriteFile;

class FolderLists : public testing::DialogFixture {
  protected:
    void SetUp() override {
        DialogFixture::SetUp();
        m_dialog->show();
        // The mouse events go to the window handle, so the window has to be on screen before any
        // test can press on it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog));
    }

    QListWidget* List(const char* name) const { return Control<QListWidget>(name); }

    // Presses the right button at a point of a widget of the dialog as the mouse does, and
    // returns the texts of the menu that came up (closing it again); empty when none did.
    std::vector<std::string> RightPressMenu(QWidget* widget, QPoint pos) {
        std::vector<std::string> items;
        // This zero-delay timer is queued before the click. If the press opens a menu, the timer
        // fires while that menu is active, copies its action texts and closes it. If no menu
        // opens, it finds nothing.
        QTimer::singleShot(0, [&items] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                for (QAction* action : popup->actions()) {
                    items.push_back(action->text().toStdString());
                }
                popup->close();
            }
        });
        // The point is mapped into dialog coordinates and sent to the dialog's window, so it is
        // routed to whatever child lies under it, as a real press would be.
        QTest::mouseClick(m_dialog->windowHandle(), Qt::RightButton, {},
                          widget->mapTo(m_dialog, pos));
        // Lets the queued timer run even when no menu opened.
        QCoreApplication::processEvents();
        return items;
    }

    bool WaitForDialogText(const std::string& text) {
        // 600 rounds of 100 ms each, so this waits about a minute before giving up.
        for (int round = 0; round < 600; ++round) {
            const std::vector<std::string> texts = DialogTexts();
            if (std::find(texts.begin(), texts.end(), text) != texts.end()) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }

    testing::DesktopAssociations m_desktop;
};

TEST_F(FolderLists, ARightPressOnAListOpensItsFolderAndNothingElse) {
    m_desktop.OpenWithRecorder("inode/directory");
    const struct {
        const char* list;
        std::string folder;
    } cases[] = {{"IDC_SRC_LIST", m_in}, {"IDC_DST_LIST", m_out}};
    for (const auto& c : cases) {
        QWidget* viewport = List(c.list)->viewport();
        EXPECT_EQ(RightPressMenu(viewport, viewport->rect().center()), std::vector<std::string>{})
            << c.list;
        // The folder opened on the desktop is expected with a trailing slash.
        EXPECT_TRUE(
            testing::WaitUntil([&] { return m_desktop.LastOpened() == c.folder + "/"; }, 60000))
            << c.list << " opened " << m_desktop.LastOpened();
    }
    EXPECT_TRUE(DialogTexts().empty());

    // The dialog's own background has the About item.
    const QPoint background(2, 2);
    // Nothing lies under this point, so the press lands on the dialog itself rather than on a
    // list.
    ASSERT_EQ(m_dialog->childAt(background), nullptr);
    EXPECT_EQ(RightPressMenu(m_dialog, background),
              std::vector<std::string>{"バージョン情報 Fotoshuttle(&A)..."});
}

TEST_F(FolderLists, WhereTheDesktopHasNoProgramTheUserIsToldSo) {
    WriteFile(m_out + "/photo.jpg", "picture");
    StopWatching();  // refreshes the output list
    // No association was recorded in this test, so neither the folder nor the file below can be
    // opened.
    RightPressMenu(List("IDC_SRC_LIST")->viewport(), {5, 5});
    EXPECT_TRUE(WaitForDialogText(m_in + "を開けません。"));

    QListWidget* output = List("IDC_DST_LIST");
    ASSERT_EQ(output->count(), 1);
    const QPoint item = output->visualItemRect(output->item(0)).center();
    // A single click comes before the double click, as the mouse delivers them.
    QTest::mouseClick(output->viewport(), Qt::LeftButton, {}, item);
    QTest::mouseDClick(output->viewport(), Qt::LeftButton, {}, item);
    EXPECT_TRUE(WaitForDialogText("ファイルがありません。"));
}

class FolderListsOfATree : public FolderLists {
  protected:
    void SetUp() override {
        // Set before the base SetUp, because that is when these lines are written into the
        // settings file.
        m_startUpChoices = "subfolders=on\n";
        FolderLists::SetUp();
    }
};

TEST_F(FolderListsOfATree, ADoubleClickOpensAnOutputInASubfolder) {
    m_desktop.OpenWithRecorder("image/jpeg");
    ::mkdir((m_out + "/DCIM").c_str(), 0700);
    StopWatching();
    ::mkdir((m_in + "/staging").c_str(), 0700);
    // WriteSourcePicture only writes under the input folder, so the picture is made there and then
    // renamed into the output tree.
    WriteSourcePicture("staging/IMG_0001.jpg", 16, 16);
    ASSERT_EQ(
        ::rename((m_in + "/staging/IMG_0001.jpg").c_str(), (m_out + "/DCIM/IMG_0001.jpg").c_str()),
        0);
    Control<QPushButton>("IDC_START")->click();  // refreshes the output list

    QListWidget* output = List("IDC_DST_LIST");
    // A subfolder is listed as "[DCIM]", followed by its file as a relative path, so item 1 is the
    // picture.
    ASSERT_EQ(ListTexts("IDC_DST_LIST"), (std::vector<std::string>{"[DCIM]", "DCIM/IMG_0001.jpg"}));
    const QPoint item = output->visualItemRect(output->item(1)).center();
    QTest::mouseClick(output->viewport(), Qt::LeftButton, {}, item);
    QTest::mouseDClick(output->viewport(), Qt::LeftButton, {}, item);
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return m_desktop.LastOpened() == m_out + "/DCIM/IMG_0001.jpg"; }, 60000))
        << m_desktop.LastOpened();
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{});
}

TEST_F(FolderLists, ADroppedFileWithTheLongestNameAFolderTakesIsCopied) {
    testing::TempFolder elsewhere;
    std::string name;
    // Each character adds 3 bytes, and a character is added only while a further one plus ".jpg"
    // would still fit in 255 bytes. That stops at 83 characters, which is 249 bytes, giving a
    // 253-byte name.
    while (name.size() + 3 + 4 <= 255) {
        name += "写";  // three bytes each
    }
    name += ".jpg";
    WriteFile(elsewhere / name, "picture bytes");
    // The watcher is fully stopped before the file arrives in the input folder.
    StopWatchingAndWaitForTheWatcher();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(elsewhere / name))});
    QWidget* source = List("IDC_SRC_LIST")->viewport();
    // The enter and drop events are sent straight to the list's viewport, in the order a real drag
    // delivers them.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(source, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(source, &drop);

    // The file should be copied under the same long name with its bytes unchanged, and it should
    // be the only entry in the list.
    EXPECT_EQ(testing::ReadFile(m_in + "/" + name), "picture bytes");
    EXPECT_EQ(ListTexts("IDC_SRC_LIST"), std::vector<std::string>{name});
}

}  // namespace
}  // namespace fotoshuttle
