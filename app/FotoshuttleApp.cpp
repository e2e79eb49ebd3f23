#include "app/FotoshuttleApp.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>

#include "app/MainWnd.h"
#include "app/QtMessageBoxService.h"
#include "app/TerminationSignals.h"
#include "convert/ErrorLog.h"
#include "dialog/MenuDlg.h"
#include "dialog/Settings.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessInfo.h"
#include "platform/SingleInstance.h"
#include "res/ResourceIds.h"

namespace fotoshuttle {

CFotoshuttleApp theApp;

CFotoshuttleApp::CFotoshuttleApp() = default;
CFotoshuttleApp::~CFotoshuttleApp() = default;

bool CFotoshuttleApp::InitInstance() {
    m_strExeName = ExecutableName();
    // Boxes go through Qt unless a service was installed before (by a test, say).
    if (CurrentMessageBoxService() == nullptr) {
        m_messageBoxes = std::make_unique<QtMessageBoxService>();
        SetMessageBoxService(m_messageBoxes.get());
    }

    // Without a folder of its own for the lock, a second start could not be told from the
    // first: refuse rather than run twice on one input folder.
    if (!RuntimeFolder()) {
        std::fprintf(stderr,
                     "%s: XDG_RUNTIME_DIR is not set and every name for a private folder under "
                     "the temporary folder is taken by someone else; not started\n",
                     m_strExeName.c_str());
        return false;
    }
    // One instance per logon and executable name. The lock alone is not enough: its holder
    // counts as running only once its hidden window can be found.
    m_instanceLock = std::make_unique<InstanceLock>(m_strExeName);
    // A running instance is told of the start, and shows itself if its icon is nowhere to be
    // seen; this process ends silently.
    if (!m_instanceLock->held() &&
        InstanceMarker::AnnounceStart(LoadStringResource(IDS_HIDDEN_TITLE))) {
        return false;
    }

    // The settings come from the folder the program was started in, not from its own folder.
    std::string currentDirectory = CurrentDirectory();
    m_strProfilePath =
        currentDirectory.empty() ? std::string() : currentDirectory + "/" + kIniFileName;

    // The tray icon is up before the settings are read, so it is there when one is refused.
    m_pMainWnd = new CMainWnd(GetLogFilePath());
    m_pMainWnd->CreateTrayWindow();
    // An icon that could not be made was announced and closed the window: the program ends
    // here, before any event loop could notice.
    if (m_pMainWnd->hasClosed()) {
        return false;
    }

    g_pMenuDlg = new CMenuDlg(m_strProfilePath, GetLogFilePath());
    g_pMenuDlg->Create();
    m_pMainWnd->FollowConversions(g_pMenuDlg);
    m_pMainWnd->ShowDialogUnlessIconWithin(kNoTrayDialogDelayMs);
    return true;
}

int CFotoshuttleApp::Run() {
    QApplication::setQuitOnLastWindowClosed(false);
    // From here on a signal waits in its pipe until an event loop takes it: the loop of a
    // start-up box (a refused setting) as much as the program's own.
    TerminationSignals::Install();
    TerminationSignals terminationSignals;
    bool startedUp = false;
    bool endedDuringStartUp = false;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested,
                     &terminationSignals, [&] {
                         if (startedUp) {
                             m_pMainWnd->OnTerminationRequested();
                             return;
                         }
                         // Start-up is beneath this handler: it goes on without boxes, and
                         // ends the program as soon as it is done.
                         endedDuringStartUp = true;
                         RefuseBoxesFromNowOn();
                         CMainWnd::DismissBoxesAndMenus();
                     });
    if (!InitInstance()) {
        return 0;
    }
    startedUp = true;
    if (endedDuringStartUp) {
        m_pMainWnd->OnTerminationRequested();
    }
    // A window closed during start-up (an exit chosen while a start-up box was open) has
    // already ended the program.
    int status = m_pMainWnd->hasClosed() ? 0 : QApplication::exec();
    // The loop ended by someone else's hand (a session manager's): end as an exit does.
    if (!m_pMainWnd->hasClosed()) {
        m_pMainWnd->OnTerminationRequested();
        status = m_pMainWnd->hasClosed() ? status : QApplication::exec();
    }
    // Watcher threads are never waited for; end without running their owners' destructors.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace fotoshuttle
