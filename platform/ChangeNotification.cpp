#include "platform/ChangeNotification.h"

#include <dirent.h>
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
#include <string_view>
#include <unordered_set>
#include <vector>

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

bool IsHidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The names of the folders directly in folder that a tree watch enters: no links, nothing
// hidden. Read through a descriptor of its own, so folder's stays untouched for openat.
std::vector<std::string> SubfolderNames(int folder) {
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return names;
    }
    const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listing));
    if (!directory) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || IsHidden(name)) {
            continue;
        }
        struct stat info {};
        if (entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN &&
             ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(info.st_mode))) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

// One walk down (a part of) the tree, adding watches as it goes.
struct ChangeNotification::TreeWalk {
    std::optional<FolderIdentity> excluded;
    // Walking the whole tree again: folders already watched are entered as well, and their
    // place in the tree is taken from what the walk finds.
    bool refresh = false;
    // The watches met on this walk: a folder that a bind mount shows again below itself is
    // entered once.
    std::unordered_set<int> met;
    bool limitHit = false;
};

std::unique_ptr<ChangeNotification> ChangeNotification::Arm(const std::string& folder,
                                                            ChangeDetection detection,
                                                            WatchScope scope,
                                                            TreeWatchOptions tree) {
    std::unique_ptr<ChangeNotification> notification(
        new ChangeNotification(folder, detection, scope, std::move(tree)));
    if (!notification->ArmOnPath()) {
        return nullptr;
    }
    return notification;
}

ChangeNotification::ChangeNotification(std::string folder, ChangeDetection detection,
                                       WatchScope scope, TreeWatchOptions tree)
    : m_folder(std::move(folder)),
      m_detection(detection),
      m_scope(scope),
      m_tree(std::move(tree)) {}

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
    int top = ::inotify_add_watch(inotify.get(), opened.c_str(), kWatchMask);
    if (top < 0 && errno == ENOENT) {
        top = ::inotify_add_watch(inotify.get(), m_folder.c_str(), kWatchMask);
    }
    if (top < 0) {
        return false;
    }
    m_inotify = std::move(inotify);
    m_watched = FolderIdentity{info.st_dev, info.st_ino};
    m_topWatch = top;
    m_folders.clear();
    m_folders.emplace(top, WatchedFolder{});
    m_movedFolders.clear();
    m_excluded.reset();
    m_reachedWatchLimit = false;
    m_walkTreeAgain = false;
    m_watchGone = false;
    m_folderMoved = false;
    m_broken = false;
    m_movedFromCookies.clear();
    if (m_scope == WatchScope::Tree) {
        const FileDescriptor readable(
            ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (readable.IsOpen()) {
            TreeWalk walk = StartWalk(false);
            walk.met.insert(top);
            WatchBelow(readable.get(), top, m_folder, walk);
        }
    }
    // Decided again for each folder: a share may have been mounted over the path.
    m_compareSnapshots = m_detection == ChangeDetection::FolderSnapshot ||
                         IsOnNetworkFileSystem(m_folder) || m_reachedWatchLimit;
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
    const bool changed = ReadEvents();
    if (m_scope == WatchScope::Tree) {
        SettleTree();
    }
    return changed;
}

bool ChangeNotification::ReadEvents() {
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
            // The name follows the event, padded with zeros (none when the event has no name).
            const char* name = event.len > 0 ? buffer + offset + sizeof(inotify_event) : "";
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (TakeEvent(event.wd, event.mask, event.cookie, name)) {
                changed = true;
            }
        }
    }
}

bool ChangeNotification::TakeEvent(int watch, std::uint32_t mask, std::uint32_t cookie,
                                   const char* name) {
    const bool tree = m_scope == WatchScope::Tree;
    if ((mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost; one of them may have been a change, or a folder made below.
        m_walkTreeAgain = tree;
        return true;
    }
    if (!tree || watch == m_topWatch) {
        if ((mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
            m_watchGone = true;
        }
        if ((mask & IN_MOVE_SELF) != 0) {
            m_folderMoved = true;
        }
    } else {
        // A subfolder's own removal or move is seen by the folder it lay in; only the end of
        // its watch matters here.
        auto found = m_folders.find(watch);
        if (found == m_folders.end()) {
            return false;  // a watch already given up, whose last events were still queued
        }
        if ((mask & IN_IGNORED) != 0) {
            m_folders.erase(found);
            return false;
        }
    }
    const bool folder = tree && (mask & IN_ISDIR) != 0 && !IsHidden(name);
    bool changed = (mask & (IN_CREATE | IN_MODIFY)) != 0;
    if ((mask & IN_MOVED_FROM) != 0) {
        m_movedFromCookies.push_back(cookie);
        if (m_movedFromCookies.size() > kRememberedRenames) {
            m_movedFromCookies.pop_front();
        }
        const int moved = folder ? FindFolder(watch, name) : -1;
        if (moved >= 0) {
            m_movedFolders.push_back(FolderMove{cookie, moved});
        }
    }
    if ((mask & IN_MOVED_TO) != 0) {
        if (!IsRenameWithinFolder(cookie)) {
            changed = true;
        }
        if (tree && (mask & IN_ISDIR) != 0 && !TakeMovedFolder(cookie, watch, name) && folder) {
            // A folder that was not watched before (from outside, from a hidden folder, from
            // the excluded one): what it holds is new here.
            WatchNewFolder(watch, name);
            changed = true;
        }
    }
    if ((mask & IN_CREATE) != 0 && folder) {
        WatchNewFolder(watch, name);
    }
    return changed;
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
    std::optional<FolderSnapshot> now = TakeSnapshot();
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
    if (std::optional<FolderSnapshot> now = TakeSnapshot()) {
        m_snapshot = std::move(now);
    }
}

std::optional<FolderSnapshot> ChangeNotification::TakeSnapshot() const {
    return m_scope == WatchScope::Tree ? FolderSnapshot::TakeTree(m_folder, m_tree.excluded)
                                       : FolderSnapshot::Take(m_folder);
}

ChangeNotification::TreeWalk ChangeNotification::StartWalk(bool refresh) {
    // Looked up at each walk: the excluded folder may be made, or made again, at any time. One
    // renamed within the tree stays excluded, or the outputs in it would be taken as inputs.
    struct stat info {};
    if (!m_tree.excluded.empty() && ::stat(m_tree.excluded.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        m_excluded = FolderIdentity{info.st_dev, info.st_ino};
    }
    TreeWalk walk;
    walk.refresh = refresh;
    walk.excluded = m_excluded;
    return walk;
}

int ChangeNotification::WatchOpened(int folder, const std::string& path) const {
    // Through the descriptor, so the watch lands on the folder that was opened without links,
    // whatever its path leads to by now; by path only where /proc is missing.
    const std::string opened = "/proc/self/fd/" + std::to_string(folder);
    const int watch = ::inotify_add_watch(m_inotify.get(), opened.c_str(), kWatchMask);
    if (watch < 0 && errno == ENOENT) {
        return ::inotify_add_watch(m_inotify.get(), path.c_str(), kWatchMask | IN_DONT_FOLLOW);
    }
    return watch;
}

int ChangeNotification::AddFolderWatch(int folder, const std::string& path, bool& limitHit) {
    int watch = WatchOpened(folder, path);
    bool limited = watch < 0 && errno == ENOSPC;
    if (watch >= 0 && m_tree.watchLimit != 0 && !m_folders.contains(watch) &&
        m_folders.size() >= m_tree.watchLimit) {
        (void)::inotify_rm_watch(m_inotify.get(), watch);
        watch = -1;
        limited = true;
    }
    if (limited) {
        // Folders without a watch are found by listing the tree at each time-out instead.
        limitHit = true;
        m_reachedWatchLimit = true;
        m_compareSnapshots = true;
    }
    return watch;
}

bool ChangeNotification::IsWatchedAs(int folder, const std::string& path, int watch) const {
    // Adding a watch to a watched folder hands back its watch, so this tells whether folder is
    // the one watched as watch. A watch added to another folder meanwhile is taken back.
    const int found = WatchOpened(folder, path);
    if (found >= 0 && found != watch && !m_folders.contains(found)) {
        (void)::inotify_rm_watch(m_inotify.get(), found);
    }
    return found == watch;
}

void ChangeNotification::WatchBelow(int folder, int watch, const std::string& path,
                                    TreeWalk& walk) {
    for (const std::string& name : SubfolderNames(folder)) {
        if (walk.limitHit) {
            return;  // the snapshot comparison stands in for the rest
        }
        WatchChild(folder, watch, path, name, walk);
    }
}

void ChangeNotification::WatchChild(int parent, int parentWatch, const std::string& parentPath,
                                    const std::string& name, TreeWalk& walk) {
    // One descriptor per level while the walk is below it, and no link is ever followed.
    const FileDescriptor child(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!child.IsOpen() || ::fstat(child.get(), &info) != 0 ||
        walk.excluded == FolderIdentity{info.st_dev, info.st_ino}) {
        return;
    }
    const std::string path = parentPath + "/" + name;
    const int watch = AddFolderWatch(child.get(), path, walk.limitHit);
    if (watch < 0) {
        return;
    }
    if (!walk.met.insert(watch).second) {
        return;
    }
    auto [known, added] = m_folders.try_emplace(watch, WatchedFolder{parentWatch, name});
    if (!added) {
        if (!walk.refresh) {
            return;  // watched already, with what lies below it
        }
        known->second = WatchedFolder{parentWatch, name};
    }
    WatchBelow(child.get(), watch, path, walk);
}

void ChangeNotification::WatchNewFolder(int parentWatch, const std::string& name) {
    const std::optional<std::string> parentPath = PathOf(parentWatch);
    if (!parentPath) {
        return;
    }
    // The path is built from what is known of the tree, which lags behind renames still
    // queued: it must lead to the very folder the event came from, or the tree is walked anew.
    const FileDescriptor parent(::open(parentPath->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.IsOpen() || !IsWatchedAs(parent.get(), *parentPath, parentWatch)) {
        m_walkTreeAgain = true;
        return;
    }
    TreeWalk walk = StartWalk(false);
    WatchChild(parent.get(), parentWatch, *parentPath, name, walk);
}

bool ChangeNotification::TakeMovedFolder(std::uint32_t cookie, int parentWatch,
                                         const std::string& name) {
    auto move = std::find_if(m_movedFolders.begin(), m_movedFolders.end(),
                             [&](const FolderMove& each) { return each.cookie == cookie; });
    if (move == m_movedFolders.end()) {
        return false;
    }
    const int watch = move->watch;
    m_movedFolders.erase(move);
    auto moved = m_folders.find(watch);
    if (moved == m_folders.end()) {
        return false;
    }
    if (IsHidden(name)) {
        ForgetFolder(watch);
    } else {
        // The watches stay on the folders wherever they go: only the way to them changed.
        moved->second = WatchedFolder{parentWatch, name};
    }
    return true;
}

void ChangeNotification::SettleTree() {
    // A rename's two halves are queued together, so a folder whose arrival is not among the
    // events read went where nothing is watched. Should its arrival come later after all, it
    // is taken as a folder brought in.
    for (const FolderMove& move : m_movedFolders) {
        ForgetFolder(move.watch);
    }
    m_movedFolders.clear();
    if (m_walkTreeAgain) {
        m_walkTreeAgain = false;
        WalkTreeAgain();
    }
}

void ChangeNotification::WalkTreeAgain() {
    const FileDescriptor top(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.IsOpen() || !IsWatchedAs(top.get(), m_folder, m_topWatch)) {
        return;  // the path leads elsewhere now: Rearm takes that up
    }
    TreeWalk walk = StartWalk(true);
    walk.met.insert(m_topWatch);
    WatchBelow(top.get(), m_topWatch, m_folder, walk);
    if (walk.limitHit) {
        return;  // folders not reached may still be in the tree: their watches stay
    }
    // What the walk did not meet has left the tree (or its sight) unseen.
    std::vector<int> gone;
    for (const auto& [watch, folder] : m_folders) {
        if (!walk.met.contains(watch)) {
            gone.push_back(watch);
        }
    }
    for (const int watch : gone) {
        (void)::inotify_rm_watch(m_inotify.get(), watch);
        m_folders.erase(watch);
    }
}

void ChangeNotification::ForgetFolder(int watch) {
    if (watch == m_topWatch) {
        return;
    }
    std::vector<int> gone;
    for (const auto& [each, folder] : m_folders) {
        if (LiesWithin(each, watch)) {
            gone.push_back(each);
        }
    }
    for (const int each : gone) {
        // Its IN_IGNORED comes later and finds nothing to forget.
        (void)::inotify_rm_watch(m_inotify.get(), each);
        m_folders.erase(each);
    }
}

int ChangeNotification::FindFolder(int parentWatch, const std::string& name) const {
    // Only a folder renamed away is looked up like this, which is rare enough to go through all.
    for (const auto& [watch, folder] : m_folders) {
        if (folder.parent == parentWatch && folder.name == name) {
            return watch;
        }
    }
    return -1;
}

bool ChangeNotification::LiesWithin(int watch, int ancestor) const {
    for (std::size_t steps = 0; steps <= m_folders.size(); ++steps) {
        if (watch == ancestor) {
            return true;
        }
        auto found = m_folders.find(watch);
        if (found == m_folders.end() || found->second.parent < 0) {
            return false;
        }
        watch = found->second.parent;
    }
    return false;
}

std::optional<std::string> ChangeNotification::PathOf(int watch) const {
    std::vector<const std::string*> names;
    while (watch != m_topWatch) {
        auto found = m_folders.find(watch);
        if (found == m_folders.end() || names.size() > m_folders.size()) {
            return std::nullopt;  // its parent was forgotten meanwhile
        }
        names.push_back(&found->second.name);
        watch = found->second.parent;
    }
    std::string path = m_folder;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path += "/";
        path += **name;
    }
    return path;
}

}  // namespace fotoshuttle
