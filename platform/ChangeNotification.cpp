#include "platform/ChangeNotification.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/NetworkFileSystem.h"

namespace fotoshuttle {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::size_t kRememberedRenames = 256;
// One file operation is a burst of events (a copy: the name appears, then the content grows).
// Reading on until the folder has been quiet this long makes a burst wake once, not twice.
constexpr int kBurstQuietMs = 20;
constexpr int kBurstLimitMs = 250;
// A folder renamed away is usually followed at once by a new one under the path (a rename and a
// mkdir, a rename over it): that is waited for this long before the path counts as empty.
constexpr int kReplacementGraceMs = 1000;
// Looks again this often meanwhile, in case a folder further up the path changes.
constexpr int kLookAgainMs = 100;

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

std::string ParentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void DiscardEvents(int inotify) {
    alignas(inotify_event) char buffer[4 * (sizeof(inotify_event) + NAME_MAX + 1)];
    while (::read(inotify, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

std::unique_ptr<ChangeNotification> ChangeNotification::Arm(const std::string& folder,
                                                            ChangeDetection detection) {
    std::unique_ptr<ChangeNotification> notification(new ChangeNotification(folder, detection));
    if (!notification->ArmOnPath()) {
        return nullptr;
    }
    return notification;
}

ChangeNotification::ChangeNotification(std::string folder, ChangeDetection detection)
    : m_folder(std::move(folder)), m_detection(detection) {}

bool ChangeNotification::ArmOnPath() {
    // The watch goes on the folder that was opened, so the identity kept is the watched one's
    // even when the path changes meanwhile.
    const FileDescriptor folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder.IsOpen() || ::fstat(folder.get(), &info) != 0) {
        return false;
    }
    FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.IsOpen()) {
        return false;
    }
    const std::string opened = "/proc/self/fd/" + std::to_string(folder.get());
    if (::inotify_add_watch(inotify.get(), opened.c_str(), kWatchMask) < 0 &&
        (errno != ENOENT || ::inotify_add_watch(inotify.get(), m_folder.c_str(), kWatchMask) < 0)) {
        return false;
    }
    m_inotify = std::move(inotify);
    m_watched = FolderIdentity{info.st_dev, info.st_ino};
    m_watchGone = false;
    m_folderMoved = false;
    m_broken = false;
    m_movedFromCookies.clear();
    // Decided again for each folder: a share may have been mounted over the path.
    m_compareSnapshots =
        m_detection == ChangeDetection::FolderSnapshot || IsOnNetworkFileSystem(m_folder);
    m_snapshot.reset();
    RenewSnapshot();
    return true;
}

bool ChangeNotification::ArmOnPathWithin(int graceMs) {
    if (ArmOnPath()) {
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    // A folder made or renamed into the parent ends the wait early.
    const FileDescriptor parent(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (parent.IsOpen()) {
        (void)::inotify_add_watch(parent.get(), ParentFolder(m_folder).c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    }
    for (;;) {
        if (ArmOnPath()) {
            return true;
        }
        const int left = RemainingMs(deadline);
        if (left == 0) {
            return false;
        }
        pollfd entry{parent.get(), POLLIN, 0};
        if (::poll(&entry, 1, std::min(left, kLookAgainMs)) > 0) {
            DiscardEvents(parent.get());
        }
    }
}

ChangeNotification::PathLeadsTo ChangeNotification::LookAtPath() const {
    struct stat info {};
    if (::stat(m_folder.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? PathLeadsTo::NoFolder
                                                                     : PathLeadsTo::Unknown;
    }
    if (!S_ISDIR(info.st_mode)) {
        return PathLeadsTo::NoFolder;
    }
    return FolderIdentity{info.st_dev, info.st_ino} == m_watched ? PathLeadsTo::WatchedFolder
                                                                 : PathLeadsTo::OtherFolder;
}

WaitResult ChangeNotification::Wait(int timeoutMs) {
    if (m_changeBeforeWaiting) {
        m_changeBeforeWaiting = false;
        // Whatever is already on its way into the new folder belongs to this wake-up.
        ConsumeEvents();
        ConsumeBurst();
        RenewSnapshot();
        return WaitResult::Changed;
    }
    const bool bounded = timeoutMs >= 0;
    const auto deadline =
        bounded ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
    for (;;) {
        if (m_watchGone || m_folderMoved || m_broken) {
            return WaitResult::Failed;
        }
        pollfd entry{m_inotify.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, bounded ? RemainingMs(deadline) : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_broken = true;
            return WaitResult::Failed;
        }
        if (ready > 0) {
            if ((entry.revents & (POLLERR | POLLNVAL)) != 0) {
                m_broken = true;
                return WaitResult::Failed;
            }
            if (ConsumeEvents()) {
                ConsumeBurst();
                RenewSnapshot();
                return WaitResult::Changed;
            }
            if (m_watchGone || m_folderMoved || m_broken) {
                return WaitResult::Failed;
            }
            if (!bounded || RemainingMs(deadline) > 0) {
                continue;  // only events that are no change: wait out the rest of the time
            }
        }
        return SnapshotShowsChange() ? WaitResult::Changed : WaitResult::TimedOut;
    }
}

bool ChangeNotification::Rearm() {
    const PathLeadsTo path = LookAtPath();
    if (!m_watchGone && !m_broken &&
        (path == PathLeadsTo::WatchedFolder || path == PathLeadsTo::Unknown)) {
        // Moved away and back, or a path that cannot be looked at for the moment (a share
        // that does not answer): the folder watched is still the one to watch.
        m_folderMoved = false;
        return true;
    }
    if (!ArmOnPathWithin(kReplacementGraceMs)) {
        return false;
    }
    m_changeBeforeWaiting = true;
    return true;
}

bool ChangeNotification::ConsumeEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool changed = false;
    for (;;) {
        const ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                m_broken = true;
            }
            return changed;
        }
        if (length == 0) {
            return changed;
        }
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                changed = true;  // events were lost; one of them may have been a change
            }
            if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
                m_watchGone = true;
            }
            if ((event.mask & IN_MOVE_SELF) != 0) {
                m_folderMoved = true;
            }
            if ((event.mask & (IN_CREATE | IN_MODIFY)) != 0) {
                changed = true;
            }
            if ((event.mask & IN_MOVED_FROM) != 0) {
                m_movedFromCookies.push_back(event.cookie);
                if (m_movedFromCookies.size() > kRememberedRenames) {
                    m_movedFromCookies.pop_front();
                }
            }
            if ((event.mask & IN_MOVED_TO) != 0 && !IsRenameWithinFolder(event.cookie)) {
                changed = true;
            }
        }
    }
}

void ChangeNotification::ConsumeBurst() {
    const auto limit = Clock::now() + std::chrono::milliseconds(kBurstLimitMs);
    while (!m_broken && Clock::now() < limit) {
        pollfd entry{m_inotify.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, std::min(kBurstQuietMs, RemainingMs(limit)));
        if (ready == 0) {
            return;
        }
        if (ready > 0) {
            ConsumeEvents();
        } else if (errno != EINTR) {
            return;
        }
    }
}

bool ChangeNotification::IsRenameWithinFolder(std::uint32_t cookie) {
    // The kernel queues a rename's "moved from" before its "moved to".
    auto found = std::find(m_movedFromCookies.begin(), m_movedFromCookies.end(), cookie);
    if (found == m_movedFromCookies.end()) {
        return false;
    }
    m_movedFromCookies.erase(found);
    return true;
}

bool ChangeNotification::SnapshotShowsChange() {
    if (!m_compareSnapshots) {
        return false;
    }
    std::optional<FolderSnapshot> now = FolderSnapshot::Take(m_folder);
    if (!now) {
        return false;  // unreadable for the moment (a share that went away); keep the old view
    }
    const bool changed = m_snapshot && now->HasNewOrChangedEntries(*m_snapshot);
    m_snapshot = std::move(now);
    return changed;
}

void ChangeNotification::RenewSnapshot() {
    if (!m_compareSnapshots) {
        return;
    }
    if (std::optional<FolderSnapshot> now = FolderSnapshot::Take(m_folder)) {
        m_snapshot = std::move(now);
    }
}

}  // namespace fotoshuttle
