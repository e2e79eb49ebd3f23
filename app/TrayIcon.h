#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

class QSystemTrayIcon;
class QTimer;

namespace fotoshuttle {

class StatusNotifierItem;

inline constexpr int kTrayHostPollIntervalMs = 1000;

// The program's icon in the notification area, on whatever kind of tray the desktop has: a
// StatusNotifierItem while a watcher is on the session bus, otherwise Qt's icon for an XEmbed
// tray. Qt settles on one kind the first time it looks and never notices a watcher that comes
// later, so the choice is made here: the icon is made anew whenever a watcher appears or
// reappears, and Qt's icon is only made while there is none. The picture and the tool tip live
// here and are given to every icon made anew. Nothing here waits and nothing wakes while idle:
// hosts are watched on the bus, and an XEmbed tray through Qt's X11 plugin, which follows the
// tray's announcements; only where those do not reach us is a tray looked for once a second,
// until the icon is docked.
class TrayIcon : public QObject {
    Q_OBJECT

  public:
    // busAddress: the bus to look for a watcher on; empty for the session bus.
    TrayIcon(const QString& title, const QIcon& picture, const QString& toolTip, QMenu* menu,
             const QString& busAddress = {});
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Starts showing the icon: now where a host is there, otherwise as soon as one is.
    void show();
    // Takes the icon off the screen and stops looking for hosts.
    void hide();
    bool isVisible() const { return m_visible; }

    void setIcon(const QIcon& picture);
    void setToolTip(const QString& toolTip);
    const QIcon& icon() const { return m_picture; }
    const QString& toolTip() const { return m_toolTip; }
    QMenu* contextMenu() const { return m_menu; }

    // Whether a tray host shows the icon now.
    bool isOnScreen() const { return m_onScreen; }

    // One desktop notification, through the desktop's notification service where one runs.
    void showMessage(const QString& title, const QString& text);

  signals:
    void onScreenChanged(bool onScreen);

  private slots:
    // Reached by name from Qt's X11 plugin.
    void OnXEmbedTrayChanged();

  private:
    void OnWatcherOwnerChanged(const QString& service, const QString& oldOwner,
                               const QString& newOwner);
    void OnWatcherQueried(QDBusPendingCallWatcher* call);
    void UseStatusNotifierItem();
    // now: look for an XEmbed tray at once, rather than at the next look a second later.
    void UseXEmbedTray(bool now);
    void PollXEmbedTray();
    // Whether Qt tells of XEmbed trays coming and going (on X11); connects to it the first time.
    bool FollowXEmbedTrayManager();
    void SetOnScreen(bool onScreen);

    QString m_title;
    QIcon m_picture;
    QString m_toolTip;
    QPointer<QMenu> m_menu;
    QString m_busAddress;
    QString m_busName;
    QDBusConnection m_bus;
    bool m_visible = false;
    bool m_kindChosen = false;
    bool m_onScreen = false;
    bool m_trayManagerFollowed = false;
    QDBusServiceWatcher* m_watcherWatch = nullptr;
    QTimer* m_pollTimer = nullptr;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_xembedIcon;
};

}  // namespace fotoshuttle
