// The tray window in-process on the offscreen platform: its menu, its handlers and the exit.
#include "app/MainWnd.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/TrayIcon.h"
#include "app/TrayStatus.h"
#include "convert/ErrorLog.h"
#include "dialog/MenuDlg.h"
#include "platform/SingleInstance.h"
#include "tests/dialog/DialogFixture.h"
#include "tests/support/DesktopAssociations.h"
#include "tests/support/EventLoopWait.h"

namespace fotoshuttle {
namespace {

using testing::WriteFile;

// An icon's pixels at the size of a panel's icons.
QImage PanelPixels(const QIcon& icon) {
    return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts how often a file in a folder was opened for writing and closed, by inotify.
class WriteCounter {
  public:
    WriteCounter(const std::string& folder, std::string name)
        : m_fd(::inotify_init1(IN_NONBLOCK)), m_name(std::move(name)) {
        // Opens are watched too: inotify merges two identical events in a row into one.
        ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE_WRITE);
    }
    ~WriteCounter() { ::close(m_fd); }
    int Count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof(buffer))) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if ((event->mask & IN_CLOSE_WRITE) && event->len > 0 && m_name == event->name) {
                    ++m_count;
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

  private:
    int m_fd;
    std::string m_name;
    int m_count = 0;
};

class TrayWindow : public testing::DialogFixture {
  protected:
    QPushButton* Button(const char* name) const { return Control<QPushButton>(name); }

    void SetUp() override {
        // The marker a second start looks for is this test's own.
        ::mkdir(m_runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        DialogFixture::SetUp();
        m_tray = new CMainWnd(m_log);
        ASSERT_TRUE(m_tray->CreateTrayWindow());
        m_tray->FollowConversions(m_dialog);
    }
    void TearDown() override {
        delete m_tray;
        DialogFixture::TearDown();
    }

    QAction* Item(const char* name) const { return m_tray->trayMenu()->findChild<QAction*>(name); }

    // Opens the dialog's context menu as a right click does and runs chooser on it; the menu
    // closes afterwards if chooser left it open. Returns the menu's texts.
    QStringList UseContextMenu(const std::function<void(QMenu&)>& chooser) {
        QStringList texts;
        QTimer::singleShot(0, m_dialog, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                texts.append(action->text());
            }
            chooser(*menu);
            if (menu->isVisible()) {
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                m_dialog->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(m_dialog, &event);
        return texts;
    }

    std::string m_runtime = m_folder / "runtime";
    CMainWnd* m_tray = nullptr;
};

TEST_F(TrayWindow, MenuHasItsThreeItemsInOrderAndOpensTheDialogAndTheLog) {
    EXPECT_EQ(m_tray->windowTitle(), "FOTOSHUTTLE_HIDE_DIALOG");
    EXPECT_FALSE(m_tray->isVisible());
    EXPECT_EQ(m_tray->trayIcon()->toolTip(), "Fotoshuttle");
    EXPECT_FALSE(m_tray->trayIcon()->icon().isNull());
    QList<QAction*> actions = m_tray->trayMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "ダイアログを開く");
    EXPECT_EQ(actions[1]->text(), "エラーログ表示");
    EXPECT_EQ(actions[2]->text(), "終了");
    for (QAction* action : actions) {
        EXPECT_FALSE(action->isSeparator());
        EXPECT_FALSE(action->isCheckable());
    }

    Item("ID_OPEN_DIALOG")->trigger();
    EXPECT_TRUE(m_dialog->isVisible());

    testing::DesktopAssociations desktop;
    // The log of a fresh installation is empty, which the desktop does not call text.
    desktop.OpenWithRecorder("text/plain");
    desktop.OpenWithRecorder("inode/x-empty");
    Item("ID_SHOW_LOG")->trigger();
    EXPECT_TRUE(testing::WaitUntil([&] { return desktop.LastOpened() == m_log; }, 60000))
        << desktop.LastOpened();
    EXPECT_TRUE(DialogTexts().empty());
}

TEST_F(TrayWindow, ALogThatNothingOpensIsSaidSo) {
    testing::DesktopAssociations desktop;
    Item("ID_SHOW_LOG")->trigger();
    ASSERT_TRUE(testing::WaitUntil([&] { return !DialogTexts().empty(); }, 60000));
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"表示できません。"});
}

// Where xdg-open runs the editor in the foreground, it runs for as long as the log is open.
TEST_F(TrayWindow, TheLogCountsAsSeenAsItWasWhenOpenedWhileTheEditorRuns) {
    StopWatchingAndWaitForTheWatcher();
    auto unseen = [this] { return m_tray->status()->unseenFailures(); };
    ASSERT_TRUE(AppendLog(m_log, "/out/a.jpgは変換できませんでした。\r\n"));
    ASSERT_TRUE(testing::WaitUntil([&] { return unseen() == 1; }));

    testing::DesktopAssociations desktop;
    const std::string release = m_folder / "release";
    desktop.OpenWithScript("text/plain",
                           "while [ ! -e '" + release + "' ]; do sleep 0.05; done; exit 1");
    Item("ID_SHOW_LOG")->trigger();
    ASSERT_TRUE(testing::WaitUntil([&] { return unseen() == 0; }, 60000));
    EXPECT_EQ(m_tray->trayIcon()->toolTip(), "Fotoshuttle");
    ASSERT_TRUE(AppendLog(m_log, "/out/b.jpgは変換できませんでした。\r\n"));
    ASSERT_TRUE(testing::WaitUntil([&] { return unseen() == 1; }));

    // The editor is closed and exits unsuccessfully: it was open, and nothing changes.
    WriteFile(release, "");
    ASSERT_TRUE(testing::WaitUntil(
        [] { return QCoreApplication::instance()->findChildren<QProcess*>().empty(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(DialogTexts().empty());
    EXPECT_EQ(unseen(), 1);
    EXPECT_EQ(TrayStatus(m_tray->trayIcon()->icon(), m_log).unseenFailures(), 1);
}

TEST_F(TrayWindow, NoToTheExitQuestionChangesNothing) {
    m_boxes.SetYesNoAnswer(BoxAnswer::No);
    Item("ID_EXIT")->trigger();
    EXPECT_EQ(m_boxes.texts().back(), "終了します。よいですか？");
    EXPECT_EQ(m_boxes.shown().back().buttons, BoxButtons::YesNo);
    EXPECT_EQ(g_pMenuDlg, m_dialog);
    EXPECT_EQ(g_bStopWatch.load(), 0);
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Watching);
    EXPECT_FALSE(testing::Exists(m_in + "/FORSTOP"));
}

TEST_F(TrayWindow, YesStopsWritesTheStopFileTwiceRemovesItAndReleasesTheDialog) {
    StopWatchingAndWaitForTheWatcher();
    WriteCounter writes(m_in, "FORSTOP");
    m_boxes.SetYesNoAnswer(BoxAnswer::Yes);
    Item("ID_EXIT")->trigger();
    EXPECT_EQ(writes.Count(), 2);
    EXPECT_FALSE(testing::Exists(m_in + "/FORSTOP"));
    EXPECT_EQ(g_bStopWatch.load(), 1);
    EXPECT_EQ(g_pMenuDlg, nullptr);
    EXPECT_FALSE(m_tray->trayIcon()->isVisible());
}

TEST_F(TrayWindow, ExitEndsEvenWhenNoStopFileCanBeMade) {
    ASSERT_EQ(::chmod(m_in.c_str(), 0500), 0);
    m_boxes.SetYesNoAnswer(BoxAnswer::Yes);
    Item("ID_EXIT")->trigger();
    std::vector<std::string> texts = DialogTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 2], "終了用ファイルが作成できません。強制終了してください。");
    EXPECT_EQ(texts[texts.size() - 1], "終了用ファイルが作成できません。強制終了してください。");
    EXPECT_EQ(g_pMenuDlg, nullptr);
    ::chmod(m_in.c_str(), 0700);
}

TEST_F(TrayWindow, ExitDuringAManualConversionBoxWaitsForThatHandler) {
    StopWatchingAndWaitForTheWatcher();
    WriteFile(m_in + "/broken.jpg", "not a picture");
    bool exitAsked = false;
    bool releasedInsideHandler = true;
    m_boxes.SetHook([&](const testing::RecordingMessageBoxService::Shown& shown) {
        if (shown.buttons == BoxButtons::YesNo) {
            return BoxAnswer::Yes;
        }
        if (!exitAsked && shown.text.find("は変換できませんでした。") != std::string::npos) {
            exitAsked = true;
            m_tray->OnExit();
            releasedInsideHandler = g_pMenuDlg == nullptr;
            // A second exit meanwhile is refused without a question.
            std::size_t before = m_boxes.shown().size();
            m_tray->OnExit();
            EXPECT_EQ(m_boxes.shown().size(), before);
        }
        return BoxAnswer::Ok;
    });
    ConvertNowAndWait();
    EXPECT_TRUE(exitAsked);
    EXPECT_FALSE(releasedInsideHandler);
    ASSERT_TRUE(testing::WaitUntil([&] { return g_pMenuDlg == nullptr; }));
    m_boxes.SetHook({});
    EXPECT_FALSE(m_tray->trayIcon()->isVisible());
}

// A signal while a manual conversion's box is open: nobody is left to answer, so the entry's
// further line (with 継承する, the time stamps') goes to the log without a box, and the
// conversion ends with the failed picture under its own name again.
TEST_F(TrayWindow, TerminationDuringAManualConversionBoxOpensNoFurtherBox) {
    StopWatchingAndWaitForTheWatcher();
    Control<QPushButton>("IDC_INHERIT")->click();
    WriteFile(m_in + "/broken.jpg", "not a picture");
    const std::string failure = m_out + "/broken.jpgは変換できませんでした。";
    m_boxes.SetHook([&](const testing::RecordingMessageBoxService::Shown& shown) {
        if (shown.text == failure) {
            m_tray->OnTerminationRequested();
        }
        return BoxAnswer::Ok;
    });
    ConvertNowAndWait();
    ASSERT_TRUE(testing::WaitUntil([&] { return g_pMenuDlg == nullptr; }));
    m_boxes.SetHook({});
    EXPECT_EQ(m_boxes.texts().back(), failure);
    EXPECT_EQ(testing::ReadFile(m_log),
              failure + "\r\n" + m_in + "/broken.jpgはタイムスタンプが更新できませんでした。\r\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_in)) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"broken.jpg"});
}

// The offscreen platform has no tray: the icon is never on screen there.
TEST_F(TrayWindow, WithoutAnIconTheDialogStandsInForTheTray) {
    m_tray->ShowDialogUnlessIconWithin(0);
    ASSERT_TRUE(testing::WaitUntil([&] { return m_dialog->isVisible(); }));
    EXPECT_EQ(m_dialog->windowType(), Qt::Window);
    EXPECT_TRUE(m_dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    // The dialog's own menu offers the tray's log and exit, which do what the tray's do.
    testing::DesktopAssociations desktop;
    desktop.OpenWithRecorder("text/plain");
    desktop.OpenWithRecorder("inode/x-empty");
    QStringList texts = UseContextMenu([](QMenu& menu) {
        menu.findChild<QAction*>("ID_SHOW_LOG", Qt::FindDirectChildrenOnly)->trigger();
    });
    EXPECT_EQ(texts,
              QStringList({"バージョン情報 Fotoshuttle(&A)...", "", "エラーログ表示", "終了"}));
    EXPECT_TRUE(testing::WaitUntil([&] { return desktop.LastOpened() == m_log; }, 60000))
        << desktop.LastOpened();
    m_boxes.SetYesNoAnswer(BoxAnswer::No);
    UseContextMenu([](QMenu& menu) {
        menu.findChild<QAction*>("ID_EXIT", Qt::FindDirectChildrenOnly)->trigger();
    });
    EXPECT_EQ(m_boxes.texts().back(), "終了します。よいですか？");
    EXPECT_EQ(g_pMenuDlg, m_dialog);

    // Closed, it comes back when the program is started again.
    Control<QPushButton>("IDCANCEL")->click();
    EXPECT_FALSE(m_dialog->isVisible());
    ASSERT_TRUE(InstanceMarker::AnnounceStart("FOTOSHUTTLE_HIDE_DIALOG"));
    ASSERT_TRUE(testing::WaitUntil([&] { return m_dialog->isVisible(); }));

    // With an icon on screen again the dialog is the tray's once more, from its next showing.
    m_dialog->SetTrayMenuStandIn({});
    Control<QPushButton>("IDCANCEL")->click();
    Item("ID_OPEN_DIALOG")->trigger();
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->windowType(), Qt::Dialog);
    EXPECT_EQ(UseContextMenu([](QMenu&) {}), QStringList({"バージョン情報 Fotoshuttle(&A)..."}));
}

TEST_F(TrayWindow, ExitChosenInTheDialogsMenuReleasesTheDialogOnceTheMenuIsGone) {
    m_tray->ShowDialogUnlessIconWithin(0);
    ASSERT_TRUE(testing::WaitUntil([&] { return m_dialog->isVisible(); }));
    m_boxes.SetYesNoAnswer(BoxAnswer::Yes);
    bool releasedInsideMenu = true;
    UseContextMenu([&](QMenu& menu) {
        menu.findChild<QAction*>("ID_EXIT", Qt::FindDirectChildrenOnly)->trigger();
        releasedInsideMenu = g_pMenuDlg == nullptr;
    });
    EXPECT_FALSE(releasedInsideMenu);
    ASSERT_TRUE(testing::WaitUntil([&] { return g_pMenuDlg == nullptr; }));
    EXPECT_FALSE(m_tray->trayIcon()->isVisible());
}

class TrayDuringABatch : public TrayWindow {
  protected:
    CMenuDlg* MakeDialog(const std::string& profilePath, const std::string& logPath) override {
        m_held = new testing::DialogWithHeldDecoding(profilePath, logPath);
        return m_held;
    }
    testing::DialogWithHeldDecoding* m_held = nullptr;
};

// The exit chosen during a batch starts no further picture: those under way are abandoned, so
// their sources stay under their own names and no hidden file is left; the dialog goes only
// once their workers have ended.
TEST_F(TrayDuringABatch, TheMenuOpensAndTheExitStopsTheBatch) {
    StopWatchingAndWaitForTheWatcher();
    WriteSourcePicture("a.jpg", 64, 48);
    WriteSourcePicture("b.jpg", 64, 48);
    WriteSourcePicture("c.jpg", 64, 48);
    m_boxes.SetYesNoAnswer(BoxAnswer::Yes);
    bool menuOpened = false;
    bool releasedBeforeTheWorkersEnded = true;
    QTimer::singleShot(0, [&] {
        m_tray->trayMenu()->popup(QPoint(10, 10));
        menuOpened = m_tray->trayMenu()->isVisible();
        m_tray->trayMenu()->hide();
        Item("ID_EXIT")->trigger();
        releasedBeforeTheWorkersEnded = g_pMenuDlg == nullptr;
        m_held->Release();
    });

    Button("IDC_CONVERT_NOW")->click();

    ASSERT_TRUE(testing::WaitUntil([&] { return g_pMenuDlg == nullptr; }));
    EXPECT_TRUE(menuOpened);
    EXPECT_FALSE(releasedBeforeTheWorkersEnded);
    auto names = [](const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(names(m_out), std::vector<std::string>{});
    EXPECT_EQ(names(m_in), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(testing::ReadFile(m_log), "");
}

TEST_F(TrayDuringABatch, ProgressShowsInTheToolTipAndTheDialogOnlyWhileConverting) {
    StopWatchingAndWaitForTheWatcher();
    WriteSourcePicture("a.jpg", 64, 48);
    WriteSourcePicture("b.jpg", 64, 48);
    auto* progress = Control<QProgressBar>("IDC_PROGRESS");
    EXPECT_FALSE(progress->isVisibleTo(m_dialog));
    QString duringToolTip;
    bool barShown = false;
    QString barText;
    QTimer::singleShot(0, [&] {
        testing::WaitUntil([&] { return m_tray->trayIcon()->toolTip().contains("変換中"); });
        duringToolTip = m_tray->trayIcon()->toolTip();
        barShown = progress->isVisibleTo(m_dialog);
        barText = progress->text();
        m_held->Release();
    });

    ConvertNowAndWait();

    EXPECT_EQ(duringToolTip, "Fotoshuttle\n変換中 0 / 2");
    EXPECT_TRUE(barShown);
    EXPECT_EQ(barText, "変換中 0 / 2");
    EXPECT_TRUE(testing::WaitUntil([&] { return m_tray->trayIcon()->toolTip() == "Fotoshuttle"; }));
    EXPECT_FALSE(progress->isVisibleTo(m_dialog));
}

TEST_F(TrayWindow, AFailureIsMarkedUntilTheLogIsOpenedAndARestartKeepsIt) {
    StopWatchingAndWaitForTheWatcher();
    WriteFile(m_in + "/damaged.jpg", "not a picture at all");
    const QIcon plain = m_tray->trayIcon()->icon();
    auto* line = Control<QLabel>("IDC_UNSEEN_ERRORS");
    EXPECT_FALSE(line->isVisibleTo(m_dialog));

    Button("IDC_CONVERT_NOW")->click();
    ASSERT_TRUE(testing::WaitUntil([&] { return m_tray->status()->unseenFailures() == 1; }));
    EXPECT_EQ(m_tray->trayIcon()->toolTip(), "Fotoshuttle\n未確認のエラー: 1 件");
    // The picture as a panel draws it: the same but for a mark at the bottom right.
    const QImage marked = PanelPixels(m_tray->trayIcon()->icon());
    EXPECT_EQ(marked.copy(0, 0, 32, 16), PanelPixels(plain).copy(0, 0, 32, 16));
    EXPECT_NE(marked.copy(16, 16, 16, 16), PanelPixels(plain).copy(16, 16, 16, 16));
    EXPECT_TRUE(line->isVisibleTo(m_dialog));
    EXPECT_EQ(line->text(), "未確認のエラー: 1 件");
    // The next start of the program still counts it.
    EXPECT_EQ(TrayStatus(plain, m_log).unseenFailures(), 1);

    testing::DesktopAssociations desktop;
    desktop.OpenWithRecorder("text/plain");
    Item("ID_SHOW_LOG")->trigger();
    ASSERT_TRUE(testing::WaitUntil([&] { return m_tray->status()->unseenFailures() == 0; }, 60000));
    EXPECT_EQ(m_tray->trayIcon()->toolTip(), "Fotoshuttle");
    EXPECT_EQ(PanelPixels(m_tray->trayIcon()->icon()), PanelPixels(plain));
    EXPECT_FALSE(line->isVisibleTo(m_dialog));
    EXPECT_EQ(TrayStatus(plain, m_log).unseenFailures(), 0);
}

}  // namespace
}  // namespace fotoshuttle
