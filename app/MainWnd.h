#pragma once

#include <QWidget>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QTimer;

namespace fotoshuttle {

class CMenuDlg;
class InstanceMarker;
class TrayIcon;
class TrayStatus;
class UserTouchWatch;

inline constexpr const char* kTrayRegistrationFailedMessage =
    "通知領域にアイコンを登録できませんでした。";
inline constexpr const char* kShowLogFailedMessage = "表示できません。";
inline constexpr const char* kExitQuestion = "終了します。よいですか？";
inline constexpr const char* kExitStopFileMessage =
    "終了用ファイルが作成できません。強制終了してください。";
// How long after start a desktop may take to show the icon before the dialog shows itself.
inline constexpr int kNoTrayDialogDelayMs = 10000;

// The hidden window behind the notification-area icon and its menu. It is never shown; its
// title is the marker by which a second start finds this instance. Closing it ends the program.
// On a desktop that shows no icon the control dialog stands in for it. The icon's tool tip and
// picture, and the dialog's progress and failure line, follow the program's activity.
class CMainWnd : public QWidget {
    Q_OBJECT

  public:
    // logPath: the error log that "エラーログ表示" opens and whose new entries count as unseen.
    explicit CMainWnd(std::string logPath);
    ~CMainWnd() override;

    // Creates the hidden window and adds the icon; false if the window could not be made.
    bool CreateTrayWindow();
    // Shows the icon, now where a tray host is there, otherwise whenever one appears.
    void AddTrayIcon();
    // Once start-up is done: if no icon is on screen delayMs later, the dialog shows itself.
    void ShowDialogUnlessIconWithin(int delayMs);
    // The dialog's conversions are shown in the tool tip and in the dialog itself.
    void FollowConversions(CMenuDlg* dialog);

    void OnOpenDialog();
    void OnShowLog();
    void OnExit();
    // The exit without its question: watching stops, the running conversion winds down (no
    // new picture, those under way finished or abandoned, parked names restored), then the
    // window closes and the event loop ends.
    void EndProgram();
    // A signal or the session's end: EndProgram, and whatever box or menu is open is
    // dismissed, since nobody is left to answer it.
    void OnTerminationRequested();
    // Closes whatever box or menu is open, once the handler running now has returned (their
    // own loops are on the stack beneath it).
    static void DismissBoxesAndMenus();

    // True once the window has closed: the program is ending, even when the event loop has
    // not started yet.
    bool hasClosed() const { return m_closed; }

    TrayIcon* trayIcon() const { return m_trayIcon.get(); }
    QMenu* trayMenu() const { return m_trayMenu.get(); }
    TrayStatus* status() const { return m_status.get(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnAnotherStart();
    void OnIconOnScreenChanged(bool onScreen);
    void ShowDialog(bool activate);
    // The dialog stood in for an icon that is now on screen: it goes if the user never touched it.
    void WithdrawUntouchedStandIn();
    void OnStatusChanged();

    std::string m_logPath;
    std::unique_ptr<InstanceMarker> m_marker;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<TrayStatus> m_status;
    QAction* m_showLogAction = nullptr;
    QAction* m_exitAction = nullptr;
    QTimer* m_noTrayTimer = nullptr;
    // Watches the dialog while it is on screen because no icon was, unasked by the user.
    UserTouchWatch* m_standInTouch = nullptr;
    bool m_exiting = false;  // the exit's question is open, or the program is ending
    bool m_ending = false;   // the program is ending
    bool m_closed = false;
};

}  // namespace fotoshuttle
