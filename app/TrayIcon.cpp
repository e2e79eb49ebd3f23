#include "app/TrayIcon.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <qpa/qplatformnativeinterface.h>

#include "app/StatusNotifierItem.h"

namespace fotoshuttle {

namespace {

QString NextConnectionName() {
    static int counter = 0;
    return QStringLiteral("fotoshuttle-tray-icon-%1").arg(++counter);
}

}  // namespace

TrayIcon::TrayIcon(const QString& title, const QIcon& picture, const QString& toolTip, QMenu* menu,
                   const QString& busAddress)
    : m_title(title),
      m_picture(picture),
      m_toolTip(toolTip),
      m_menu(menu),
      m_busAddress(busAddress),
      m_busName(busAddress.isEmpty() ? QString() : NextConnectionName()),
      m_bus(busAddress.isEmpty() ? QDBusConnection::sessionBus()
                                 : QDBusConnection::connectToBus(busAddress, m_busName)) {
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kTrayHostPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &TrayIcon::PollXEmbedTray);
}

TrayIcon::~TrayIcon() {
    // Quietly: whoever listens may be going too.
    blockSignals(true);
    hide();
    if (!m_busName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_busName);
    }
}

void TrayIcon::show() {
    if (m_visible) {
        return;
    }
    m_visible = true;
    if (!m_bus.isConnected()) {
        UseXEmbedTray(true);
        return;
    }
    const QString watcher = QString::fromLatin1(kStatusNotifierWatcherService);
    m_watcherWatch =
        new QDBusServiceWatcher(watcher, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcherWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &TrayIcon::OnWatcherOwnerChanged);
    // Qt's icon is not made before the answer: Qt would look at the bus itself and, finding a
    // watcher, never offer an XEmbed icon again.
    auto* call = new QDBusPendingCallWatcher(
        m_bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), watcher), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &TrayIcon::OnWatcherQueried);
}

void TrayIcon::hide() {
    m_visible = false;
    m_kindChosen = false;
    delete m_watcherWatch;
    m_watcherWatch = nullptr;
    m_pollTimer->stop();
    m_item.reset();
    if (m_xembedIcon) {
        m_xembedIcon->hide();
        m_xembedIcon.reset();
    }
    SetOnScreen(false);
}

void TrayIcon::setIcon(const QIcon& picture) {
    if (picture.cacheKey() == m_picture.cacheKey()) {
        return;
    }
    m_picture = picture;
    if (m_item) {
        m_item->SetPicture(picture);
    }
    if (m_xembedIcon) {
        m_xembedIcon->setIcon(picture);
    }
}

void TrayIcon::setToolTip(const QString& toolTip) {
    if (toolTip == m_toolTip) {
        return;
    }
    m_toolTip = toolTip;
    if (m_item) {
        m_item->SetToolTip(toolTip);
    }
    if (m_xembedIcon) {
        m_xembedIcon->setToolTip(toolTip);
    }
}

void TrayIcon::showMessage(const QString& title, const QString& text) {
    if (!m_bus.isConnected()) {
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << m_title << 0U << QStringLiteral("dialog-warning") << title << text << QStringList()
           << QVariantMap() << -1;
    // Only a service that runs: the bus is not asked to start one for a single notice, and
    // without one the icon and the dialog carry the news alone.
    notify.setAutoStartService(false);
    m_bus.asyncCall(notify);
}

void TrayIcon::OnWatcherQueried(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    if (!m_visible || m_kindChosen) {
        return;  // hidden meanwhile, or the watcher's arrival was reported first
    }
    QDBusPendingReply<bool> reply = *call;
    if (!reply.isError() && reply.value()) {
        UseStatusNotifierItem();
    } else {
        UseXEmbedTray(true);
    }
}

void TrayIcon::OnWatcherOwnerChanged(const QString& /*service*/, const QString& /*oldOwner*/,
                                     const QString& newOwner) {
    if (!m_visible) {
        return;
    }
    // A new owner is a new watcher (a panel started or restarted): it knows nothing of an item
    // registered with the one before.
    if (!newOwner.isEmpty()) {
        UseStatusNotifierItem();
    } else {
        // A panel that restarts is usually back within the second; Qt's icon, were it made
        // while the new watcher is already there, would settle on D-Bus for good.
        UseXEmbedTray(false);
    }
}

void TrayIcon::UseStatusNotifierItem() {
    m_kindChosen = true;
    m_pollTimer->stop();
    if (m_xembedIcon) {
        m_xembedIcon->hide();
        m_xembedIcon.reset();
    }
    SetOnScreen(false);
    m_item =
        std::make_unique<StatusNotifierItem>(m_busAddress, m_title, m_picture, m_toolTip, m_menu);
    connect(m_item.get(), &StatusNotifierItem::onScreenChanged, this, &TrayIcon::SetOnScreen);
}

void TrayIcon::UseXEmbedTray(bool now) {
    m_kindChosen = true;
    m_item.reset();
    SetOnScreen(false);
    if (now) {
        PollXEmbedTray();
    } else {
        m_pollTimer->start();
    }
}

void TrayIcon::PollXEmbedTray() {
    // Followed before the look, so no announcement falls between the two.
    const bool followed = FollowXEmbedTrayManager();
    if (!m_xembedIcon) {
        m_xembedIcon = std::make_unique<QSystemTrayIcon>(m_picture);
        m_xembedIcon->setToolTip(m_toolTip);
        // Qt opens the menu on the right button only; clicks and double clicks with the left
        // button are not connected to anything.
        m_xembedIcon->setContextMenu(m_menu);
    }
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available && !m_xembedIcon->isVisible()) {
        // Once shown, Qt docks the icon again by itself whenever the tray host restarts.
        m_xembedIcon->show();
    }
    SetOnScreen(available && m_xembedIcon->isVisible());
    // Looked for again when a tray comes or goes, or, where nobody tells, in a second.
    if (m_onScreen || followed) {
        m_pollTimer->stop();
    } else {
        m_pollTimer->start();
    }
}

bool TrayIcon::FollowXEmbedTrayManager() {
    if (m_trayManagerFollowed) {
        return true;
    }
    // Qt's own XEmbed icon follows the same announcement of the X11 plugin (a new tray
    // manager, or its window gone); other platforms have none.
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    const char* announcement = "systemTrayWindowChanged(QScreen*)";
    if (native == nullptr || native->metaObject()->indexOfSignal(announcement) < 0) {
        return false;
    }
    m_trayManagerFollowed = static_cast<bool>(connect(
        native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(OnXEmbedTrayChanged())));
    return m_trayManagerFollowed;
}

void TrayIcon::OnXEmbedTrayChanged() {
    // Only while Qt's icon is the one in use.
    if (m_visible && m_xembedIcon && !m_item) {
        PollXEmbedTray();
    }
}

void TrayIcon::SetOnScreen(bool onScreen) {
    if (m_onScreen != onScreen) {
        m_onScreen = onScreen;
        emit onScreenChanged(onScreen);
    }
}

}  // namespace fotoshuttle
