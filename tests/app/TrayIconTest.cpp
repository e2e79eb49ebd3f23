// The icon as a StatusNotifierItem, on a D-Bus daemon of the test's own with a watcher that
// hosts read items through: registration, what a host reads, the menu over D-Bus, and the icon
// made anew whenever a watcher appears.
#include "app/TrayIcon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "tests/support/EventLoopWait.h"

namespace fotoshuttle {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// A session bus of the test's own: a real dbus-daemon, gone with the object.
class PrivateBus {
  public:
    PrivateBus() {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        m_daemon.waitForStarted(10000);
        QByteArray line;
        for (int i = 0; i < 100 && !line.contains('\n'); ++i) {
            m_daemon.waitForReadyRead(100);
            line += m_daemon.readAllStandardOutput();
        }
        m_address = QString::fromUtf8(line.trimmed());
    }
    ~PrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    const QString& address() const { return m_address; }

  private:
    QProcess m_daemon;
    QString m_address;
};

// What the watcher of a panel does: takes items and tells hosts about them.
class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    Watcher(const QString& address, const QString& name)
        : m_name(name), m_bus(QDBusConnection::connectToBus(address, name)) {
        m_bus.registerObject("/StatusNotifierWatcher", this, QDBusConnection::ExportAllContents);
        m_bus.interface()->registerService(kWatcher);
    }
    ~Watcher() override {
        m_bus.interface()->unregisterService(kWatcher);
        QDBusConnection::disconnectFromBus(m_name);
    }
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        m_items.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    QString m_name;
    QDBusConnection m_bus;
    QStringList m_items;
};

// The desktop's notification service, as far as a notice needs it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    NotificationService(const QString& address, const QString& name)
        : m_name(name), m_bus(QDBusConnection::connectToBus(address, name)) {
        m_bus.registerObject("/org/freedesktop/Notifications", this,
                             QDBusConnection::ExportAllSlots);
        m_bus.interface()->registerService("org.freedesktop.Notifications");
    }
    ~NotificationService() override { QDBusConnection::disconnectFromBus(m_name); }
    const QStringList& shown() const { return m_shown; }

  public slots:
    uint Notify(const QString& application, uint /*replaces*/, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& /*hints*/, int /*timeout*/) {
        m_shown.append(application + "|" + summary + "|" + body);
        return static_cast<uint>(m_shown.size());
    }

  private:
    QString m_name;
    QDBusConnection m_bus;
    QStringList m_shown;
};

// dbus-monitor on the bus: everything the bus routes or answers, as it happens.
class BusMonitor {
  public:
    explicit BusMonitor(const QString& address) {
        m_process.start("dbus-monitor", {"--address", address});
        // It tells itself that it lost its name once it has become a monitor.
        m_ready = testing::WaitUntil([&] { return Output().contains("member=NameLost"); });
    }
    ~BusMonitor() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }

    // The error the bus or a service answered the first call of member with; empty while
    // there is none.
    QString ErrorAnswering(const QString& member) {
        const QStringList lines = Output().split('\n');
        QString caller, serial;
        for (const QString& line : lines) {
            const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
            auto field = [&](const QString& name) {
                for (const QString& f : fields) {
                    if (f.startsWith(name + "=")) {
                        return f.mid(name.size() + 1).remove(';');
                    }
                }
                return QString();
            };
            if (caller.isEmpty() && line.startsWith("method call") && field("member") == member) {
                caller = field("sender");
                serial = field("serial");
            } else if (!caller.isEmpty() && line.startsWith("error") &&
                       field("destination") == caller && field("reply_serial") == serial) {
                return field("error_name");
            }
        }
        return {};
    }

  private:
    QString Output() {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }

    QProcess m_process;
    QString m_output;
    bool m_ready = false;
};

// A call as a host makes it. The item lives in this thread: the answer is waited for with the
// event loop turning.
QDBusMessage HostCall(const QString& address, const QString& service, const QString& path,
                      const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::connectToBus(address, "host").call(call, QDBus::BlockWithGui);
}

QVariant ItemProperty(const QString& address, const QString& item, const char* name) {
    QDBusMessage reply =
        HostCall(address, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 {QString("org.kde.StatusNotifierItem"), QString(name)});
    return reply.arguments().isEmpty()
               ? QVariant()
               : qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

void StatusNotifierPixmapSkip(const QDBusArgument& pixmaps) {
    int width = 0, height = 0;
    QByteArray argb;
    pixmaps.beginStructure();
    pixmaps >> width >> height >> argb;
    pixmaps.endStructure();
}

// The title and the description of a tool tip, (sa(iiay)ss).
QStringList ToolTipTexts(const QVariant& value) {
    const QDBusArgument toolTip = value.value<QDBusArgument>();
    QString iconName, title, description;
    toolTip.beginStructure();
    toolTip >> iconName;
    toolTip.beginArray();
    toolTip.endArray();
    toolTip >> title >> description;
    toolTip.endStructure();
    return {title, description};
}

class StatusNotifierIcon : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_bus.address().isEmpty()) << "no dbus-daemon";
        QPixmap picture(32, 32);
        picture.fill(QColor(10, 20, 30));
        m_picture = QIcon(picture);
        m_open = m_menu.addAction("ダイアログを開く");
        m_menu.addAction("エラーログ表示");
        m_menu.addAction("終了");
        m_icon = std::make_unique<TrayIcon>("Fotoshuttle", m_picture, "Fotoshuttle", &m_menu,
                                            m_bus.address());
    }
    void TearDown() override {
        m_icon.reset();
        m_watcher.reset();
        QDBusConnection::disconnectFromBus("host");
    }
    QString RegisteredItem() const {
        return m_watcher && !m_watcher->items().isEmpty() ? m_watcher->items().last() : QString();
    }

    PrivateBus m_bus;
    QIcon m_picture;
    QMenu m_menu;
    QAction* m_open = nullptr;
    std::unique_ptr<TrayIcon> m_icon;
    std::unique_ptr<Watcher> m_watcher;
};

TEST_F(StatusNotifierIcon, HostsReadTheIconItsToolTipAndItsMenuAndClickOnlyThroughTheMenu) {
    m_watcher = std::make_unique<Watcher>(m_bus.address(), "watcher");
    m_icon->show();
    ASSERT_TRUE(testing::WaitUntil([&] { return m_icon->isOnScreen(); }));
    ASSERT_EQ(m_watcher->items().size(), 1);
    const QString item = RegisteredItem();
    const QString address = m_bus.address();

    EXPECT_EQ(ItemProperty(address, item, "Id").toString(), QCoreApplication::applicationName());
    EXPECT_EQ(ItemProperty(address, item, "Title").toString(), "Fotoshuttle");
    EXPECT_EQ(ItemProperty(address, item, "Status").toString(), "Active");
    EXPECT_FALSE(ItemProperty(address, item, "ItemIsMenu").toBool());

    EXPECT_EQ(ToolTipTexts(ItemProperty(address, item, "ToolTip")),
              QStringList({"Fotoshuttle", ""}));

    // a(iiay): each pixel as A, R, G, B.
    const QDBusArgument pixmaps = ItemProperty(address, item, "IconPixmap").value<QDBusArgument>();
    int width = 0, height = 0;
    QByteArray argb;
    pixmaps.beginArray();
    pixmaps.beginStructure();
    pixmaps >> width >> height >> argb;
    pixmaps.endStructure();
    while (!pixmaps.atEnd()) {
        StatusNotifierPixmapSkip(pixmaps);
    }
    pixmaps.endArray();
    EXPECT_EQ(argb.size(), width * height * 4);
    EXPECT_EQ(argb.left(4), QByteArray::fromHex("ff0a141e"));

    const QString menuPath =
        qvariant_cast<QDBusObjectPath>(ItemProperty(address, item, "Menu")).path();
    QDBusMessage layout = HostCall(address, item, menuPath, "com.canonical.dbusmenu", "GetLayout",
                                   {0, -1, QStringList()});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    const QDBusArgument root = layout.arguments().at(1).value<QDBusArgument>();
    int rootId = -1;
    QVariantMap rootProperties;
    QStringList labels;
    QList<int> ids;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        entry.beginStructure();
        entry >> id >> properties;
        entry.endStructure();
        ids.append(id);
        labels.append(properties.value("label").toString());
    }
    root.endArray();
    root.endStructure();
    EXPECT_EQ(labels, QStringList({"ダイアログを開く", "エラーログ表示", "終了"}));

    // A left click on the icon does nothing; a click in the menu chooses the item.
    QSignalSpy chosen(m_open, &QAction::triggered);
    HostCall(address, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             {0, 0});
    QDBusMessage click = HostCall(
        address, item, menuPath, "com.canonical.dbusmenu", "Event",
        {ids.first(), QString("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    EXPECT_EQ(click.type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(testing::WaitUntil([&] { return chosen.count() == 1; }));
}

TEST_F(StatusNotifierIcon, IconIsMadeAnewForEveryWatcherThatAppearsAndKeepsItsToolTip) {
    QSignalSpy onScreen(m_icon.get(), &TrayIcon::onScreenChanged);
    m_icon->show();
    // The program started before the panel: the icon has looked for a watcher and found none.
    QTest::qWait(200);
    EXPECT_FALSE(m_icon->isOnScreen());
    m_watcher = std::make_unique<Watcher>(m_bus.address(), "watcher-1");
    ASSERT_TRUE(testing::WaitUntil([&] { return m_icon->isOnScreen(); }));
    EXPECT_EQ(m_watcher->items().size(), 1);
    m_icon->setToolTip("Fotoshuttle\n変換中 1 / 3\n未確認のエラー: 2 件");
    // Hosts show the first line as the title, the others under it.
    EXPECT_EQ(ToolTipTexts(ItemProperty(m_bus.address(), RegisteredItem(), "ToolTip")),
              QStringList({"Fotoshuttle", "変換中 1 / 3\n未確認のエラー: 2 件"}));

    // The panel restarts: its new watcher gets an item of its own, with the same tool tip.
    m_watcher.reset();
    ASSERT_TRUE(testing::WaitUntil([&] { return !m_icon->isOnScreen(); }));
    m_watcher = std::make_unique<Watcher>(m_bus.address(), "watcher-2");
    ASSERT_TRUE(testing::WaitUntil([&] { return m_icon->isOnScreen(); }));
    ASSERT_EQ(m_watcher->items().size(), 1);
    EXPECT_EQ(ToolTipTexts(ItemProperty(m_bus.address(), RegisteredItem(), "ToolTip")),
              QStringList({"Fotoshuttle", "変換中 1 / 3\n未確認のエラー: 2 件"}));
    EXPECT_EQ(onScreen.count(), 3);

    m_icon->hide();
    EXPECT_FALSE(m_icon->isOnScreen());
    // Leaving the bus takes the item off every host.
    ASSERT_TRUE(testing::WaitUntil([&] {
        return !QDBusConnection::connectToBus(m_bus.address(), "host")
                    .interface()
                    ->isServiceRegistered(m_watcher->items().first());
    }));
}

TEST_F(StatusNotifierIcon, ANoticeGoesToTheNotificationServiceWhereOneRuns) {
    // None runs: the bus answers the notice at once that nobody has the name, which it does
    // only for a call that asks it not to start a service for the name, and nothing keeps
    // the notice for a service that comes later.
    BusMonitor monitor(m_bus.address());
    ASSERT_TRUE(monitor.ready()) << "no dbus-monitor";
    m_icon->show();
    m_icon->showMessage("Fotoshuttle", "first");
    ASSERT_TRUE(testing::WaitUntil([&] { return !monitor.ErrorAnswering("Notify").isEmpty(); }));
    EXPECT_EQ(monitor.ErrorAnswering("Notify").toStdString(),
              "org.freedesktop.DBus.Error.NameHasNoOwner");

    NotificationService service(m_bus.address(), "notifications");
    m_icon->showMessage("Fotoshuttle", "second");
    ASSERT_TRUE(testing::WaitUntil([&] { return !service.shown().isEmpty(); }));
    EXPECT_EQ(service.shown(), QStringList({"Fotoshuttle|Fotoshuttle|second"}));
}

}  // namespace
}  // namespace fotoshuttle

#include "TrayIconTest.moc"
