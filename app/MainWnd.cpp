#include "app/MainWnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QIcon>
#include <QMenu>
#include <QTimer>

#include "app/TrayIcon.h"
#include "app/TrayStatus.h"
#include "app/UserTouchWatch.h"
#include "convert/ErrorLog.h"
#include "dialog/AppIcon.h"
#include "dialog/MenuDlg.h"
#include "dialog/ProcessState.h"
#include "platform/DesktopOpener.h"
#include "platform/MessageBoxService.h"
#include "platform/SingleInstance.h"
#include "res/ResourceIds.h"
#include "watch/StopFile.h"

namespace fotoshuttle {
namespace {

QAction* AddMenuItem(QMenu& menu, const char* objectName, const char* text) {
    QAction* action = menu.addAction(QString::fromUtf8(text));
    action->setObjectName(QString::fromUtf8(objectName));
    return action;
}

QWidget* FindDialog(const QWidget* besides) {
    const QString title = QString::fromUtf8(LoadStringResource(IDS_APP_TITLE));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != besides && widget->windowTitle() == title) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

CMainWnd::CMainWnd(std::string logPath) : m_logPath(std::move(logPath)) {}
CMainWnd::~CMainWnd() = default;

bool CMainWnd::CreateTrayWindow() {
    setWindowTitle(QString::fromUtf8(LoadStringResource(IDS_HIDDEN_TITLE)));
    setAttribute(Qt::WA_DontShowOnScreen);
    m_marker = std::make_unique<InstanceMarker>(LoadStringResource(IDS_HIDDEN_TITLE));
    m_marker->Publish([this] { OnAnotherStart(); });

    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->setObjectName("IDR_TRAY_MENU");
    connect(AddMenuItem(*m_trayMenu, "ID_OPEN_DIALOG", "ダイアログを開く"), &QAction::triggered,
            this, &CMainWnd::OnOpenDialog);
    m_showLogAction = AddMenuItem(*m_trayMenu, "ID_SHOW_LOG", "エラーログ表示");
    connect(m_showLogAction, &QAction::triggered, this, &CMainWnd::OnShowLog);
    m_exitAction = AddMenuItem(*m_trayMenu, "ID_EXIT", "終了");
    connect(m_exitAction, &QAction::triggered, this, &CMainWnd::OnExit);

    m_trayIcon = std::make_unique<TrayIcon>(QString::fromUtf8(LoadStringResource(IDS_APP_TITLE)),
                                            ApplicationIcon(), QString::fromUtf8(kTrayToolTip),
                                            m_trayMenu.get());
    connect(m_trayIcon.get(), &TrayIcon::onScreenChanged, this, &CMainWnd::OnIconOnScreenChanged);
    AddTrayIcon();
    if (m_closed) {
        return true;
    }
    m_status = std::make_unique<TrayStatus>(m_trayIcon->icon(), m_logPath);
    connect(m_status.get(), &TrayStatus::changed, this, &CMainWnd::OnStatusChanged);
    connect(m_status.get(), &TrayStatus::failuresAfterQuiet, m_trayIcon.get(),
            &TrayIcon::showMessage);
    OnStatusChanged();
    return true;
}

void CMainWnd::FollowConversions(CMenuDlg* dialog) {
    if (!m_status) {
        return;
    }
    connect(dialog, &CMenuDlg::conversionProgress, m_status.get(),
            &TrayStatus::OnConversionProgress);
    connect(dialog, &CMenuDlg::conversionEnded, m_status.get(), &TrayStatus::OnConversionEnded);
    OnStatusChanged();
}

void CMainWnd::OnStatusChanged() {
    m_trayIcon->setToolTip(m_status->toolTip());
    m_trayIcon->setIcon(m_status->picture());
    if (g_pMenuDlg != nullptr) {
        g_pMenuDlg->ShowActivity(m_status->converting(), m_status->done(), m_status->found(),
                                 m_status->unseenFailures());
    }
}

void CMainWnd::AddTrayIcon() {
    if (m_trayIcon->icon().isNull()) {
        // Nothing to register: a broken build, not a missing tray host.
        ShowMessageBox(kTrayRegistrationFailedMessage);
        close();
        return;
    }
    m_trayIcon->show();
}

void CMainWnd::ShowDialogUnlessIconWithin(int delayMs) {
    OnIconOnScreenChanged(m_trayIcon->isOnScreen());
    if (m_noTrayTimer == nullptr) {
        m_standInTouch = new UserTouchWatch(this);
        m_noTrayTimer = new QTimer(this);
        m_noTrayTimer->setSingleShot(true);
        connect(m_noTrayTimer, &QTimer::timeout, this, [this] {
            if (!m_trayIcon->isOnScreen() && !m_exiting) {
                // The user is doing something else: the dialog appears without taking the
                // keyboard from them.
                ShowDialog(false);
                if (g_pMenuDlg != nullptr && g_pMenuDlg->isVisible()) {
                    m_standInTouch->Watch(g_pMenuDlg);
                }
            }
        });
    }
    m_noTrayTimer->start(delayMs);
}

void CMainWnd::OnIconOnScreenChanged(bool onScreen) {
    if (onScreen) {
        WithdrawUntouchedStandIn();
    }
    if (g_pMenuDlg != nullptr) {
        g_pMenuDlg->SetTrayMenuStandIn(onScreen ? QList<QAction*>{}
                                                : QList<QAction*>{m_showLogAction, m_exitAction});
    }
}

void CMainWnd::WithdrawUntouchedStandIn() {
    if (m_standInTouch == nullptr || !m_standInTouch->watching()) {
        return;
    }
    m_standInTouch->Stop();
    // A panel that comes late at logon: the dialog that stood in for its icon goes as it came.
    if (g_pMenuDlg != nullptr && g_pMenuDlg->isVisible()) {
        g_pMenuDlg->hide();
    }
}

void CMainWnd::OnAnotherStart() {
    // With the icon on screen a second start goes unnoticed; without it, the user starting the
    // program again is looking for it.
    if (!m_trayIcon->isOnScreen() && !m_exiting) {
        ShowDialog(true);
    }
}

void CMainWnd::OnOpenDialog() {
    ShowDialog(true);
}

void CMainWnd::ShowDialog(bool activate) {
    if (activate && m_standInTouch != nullptr) {
        // Asked for by the user: it stays.
        m_standInTouch->Stop();
    }
    QWidget* dialog = FindDialog(this);
    if (dialog == nullptr) {
        return;
    }
    if (!activate) {
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->showNormal();
        dialog->setAttribute(Qt::WA_ShowWithoutActivating, false);
        return;
    }
    dialog->showNormal();
    dialog->raise();
    dialog->activateWindow();
}

void CMainWnd::OnShowLog() {
    // The desktop's editor for the log; the program never waits for it. The editor shows the
    // log as it is now: what is written while it is open is still unseen.
    const LogEnd shown = m_status ? m_status->logEnd() : LogEnd{};
    OpenWithDesktop(m_logPath, this, [this, shown](bool opened) {
        if (!opened) {
            ShowMessageBox(kShowLogFailedMessage);
        } else if (m_status) {
            m_status->OnLogOpened(shown);
        }
    });
}

void CMainWnd::OnExit() {
    if (m_exiting) {
        return;
    }
    m_exiting = true;
    if (ShowMessageBox(kExitQuestion, BoxButtons::YesNo) != BoxAnswer::Yes) {
        m_exiting = m_ending;
        return;
    }
    RequestStop(g_strSrcFolder, g_bStopWatch, kExitStopFileMessage);
    EndProgram();
}

void CMainWnd::EndProgram() {
    if (m_ending) {
        return;
    }
    m_ending = true;
    m_exiting = true;
    // Nobody waits for an answer any more: a box that would open now could hold the exit up.
    RefuseBoxesFromNowOn();
    g_bStopWatch.store(1);
    RemoveStopFile(StopFilePath(g_strSrcFolder));
    // The dialog goes now, or once the handler it is running returns and its conversion has
    // wound down; then the window closes and the event loop ends.
    if (g_pMenuDlg != nullptr) {
        g_pMenuDlg->ReleaseWhenIdle([this] { close(); });
    } else {
        close();
    }
}

void CMainWnd::OnTerminationRequested() {
    EndProgram();
    DismissBoxesAndMenus();
}

void CMainWnd::DismissBoxesAndMenus() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog != nullptr && dialog != g_pMenuDlg && dialog->isVisible()) {
                dialog->reject();
            }
        }
    });
}

void CMainWnd::closeEvent(QCloseEvent* event) {
    if (m_noTrayTimer != nullptr) {
        m_noTrayTimer->stop();
    }
    if (m_trayIcon) {
        m_trayIcon->hide();
    }
    event->accept();
    m_closed = true;
    // Ends a running event loop; start-up looks at hasClosed() before it runs one.
    QCoreApplication::quit();
}

}  // namespace fotoshuttle
