#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstdlib>

namespace fotoshuttle {
namespace {

constexpr int kAnswerTimeoutMs = 1000;
// A caller that connects and neither speaks nor leaves is dropped after this long.
constexpr int kQuietPeerTimeoutMs = 5000;
const QByteArray kStartAnnouncement = QByteArrayLiteral("started\n");
// Names tried for the private folder: the plain one and this many numbered ones.
constexpr int kNumberedFolderNames = 32;

// Empty when there is no runtime folder: nothing answers there, and nothing can be published.
std::string SocketPath(const std::string& title) {
    const std::optional<std::string> folder = RuntimeFolder();
    return folder ? *folder + "/" + title : std::string();
}

// A real folder (not a link), owned by this user, that nobody else may enter or write to.
bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

}  // namespace

std::optional<std::string> PrivateFolderUnder(const std::string& base) {
    const std::string stem = base + "/fotoshuttle-" + std::to_string(::geteuid());
    auto name = [&](int number) {
        return number == 0 ? stem : stem + "-" + std::to_string(number);
    };
    // One of ours that is there already comes first, even behind a name that came free since:
    // the running instance may hold its lock in it.
    for (int number = 0; number <= kNumberedFolderNames; ++number) {
        if (IsPrivateFolder(name(number))) {
            return name(number);
        }
    }
    for (int number = 0; number <= kNumberedFolderNames; ++number) {
        const std::string path = name(number);
        if (::mkdir(path.c_str(), 0700) == 0) {
            // The umask may have taken bits the owner needs; nobody else can touch it meanwhile.
            (void)::chmod(path.c_str(), 0700);
        }
        // Made just now, by this start or by another start of the same user.
        if (IsPrivateFolder(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        return std::string(runtime);
    }
    const char* temporary = std::getenv("TMPDIR");
    return PrivateFolderUnder(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp");
}

InstanceLock::InstanceLock(const std::string& name) {
    const std::optional<std::string> folder = RuntimeFolder();
    if (!folder) {
        return;
    }
    std::string path = *folder + "/" + name + ".lock";
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (file.IsOpen() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
        m_file = std::move(file);
    }
}

InstanceMarker::InstanceMarker(const std::string& title) : m_title(title) {}

InstanceMarker::~InstanceMarker() = default;

bool InstanceMarker::Publish(std::function<void()> onAnotherStart) {
    m_onAnotherStart = std::move(onAnotherStart);
    if (m_server && m_server->isListening()) {
        return true;
    }
    const std::string socketPath = SocketPath(m_title);
    if (socketPath.empty() || Exists(m_title)) {
        return false;
    }
    QString path = QString::fromStdString(socketPath);
    // Nobody answers, so a socket file left there belongs to a process that died.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
                     [this] { Serve(); });
    return m_server->listen(path);
}

void InstanceMarker::Serve() {
    // Most callers only look whether we answer and leave at once; a later start says so first.
    // Every connection goes when its caller leaves, so none pile up.
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
            if (peer->readAll().contains(kStartAnnouncement)) {
                peer->abort();
                if (m_onAnotherStart) {
                    m_onAnotherStart();
                }
            }
        });
        QTimer::singleShot(kQuietPeerTimeoutMs, peer, [peer] { peer->abort(); });
    }
}

bool InstanceMarker::Exists(const std::string& title) {
    const std::string path = SocketPath(title);
    if (path.empty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    bool answered = socket.waitForConnected(kAnswerTimeoutMs);
    socket.abort();
    return answered;
}

bool InstanceMarker::AnnounceStart(const std::string& title) {
    const std::string path = SocketPath(title);
    if (path.empty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(kAnswerTimeoutMs)) {
        return false;
    }
    socket.write(kStartAnnouncement);
    socket.waitForBytesWritten(kAnswerTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

}  // namespace fotoshuttle
