#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/FileDescriptor.h"
#include "platform/FolderSnapshot.h"

namespace fotoshuttle {

// How changes made by others reach the notification.
enum class ChangeDetection {
    // inotify; on a network share also a folder snapshot compared at each time-out.
    Automatic,
    // inotify and the snapshot comparison whatever the folder lies on.
    FolderSnapshot,
};

// What a notification covers.
enum class WatchScope {
    // The folder alone: what happens in its subfolders is not seen.
    Folder,
    // The folder and every folder below it, except links to folders, hidden folders (their
    // content is never converted) and the excluded one.
    Tree,
};

struct TreeWatchOptions {
    // A folder never watched nor listed, with nothing below it (the output folder where it
    // lies inside the input folder); empty: none. Recognised as a folder, not by its text.
    std::string excluded;
    // Test hook: at most this many inotify watches (the top folder's included), as if the
    // system's fs.inotify.max_user_watches were reached there. 0: only the system's limit.
    std::size_t watchLimit = 0;
};

enum class WaitResult { Changed, TimedOut, Failed };

// Change notification on one folder, or on a folder tree. The folder is the path it was armed
// on, not the folder that once stood there: one moved away, removed or replaced (a new folder,
// a link, a mount over it) is followed to whatever folder the path leads to now.
//
// Wakes on a file created in a watched folder (also a subfolder), on writes to a file and on
// its truncation, and on a file renamed into a watched folder from elsewhere. Does not wake on
// renames among the watched folders, removals, permission changes, time-stamp changes or
// reads: those are what a batch does to the folder itself, and waking on them would start the
// next batch without end.
//
// In a tree, a folder made or brought in below is watched, with everything below it, before
// the Wait that sees it returns: whatever was written into it before its watch existed is
// there for the listing that follows. A folder renamed within the tree stays watched; one
// removed or moved out of sight is forgotten. When inotify runs out of watches, the rest of
// the tree is compared as a snapshot at each time-out instead, as on a network share.
//
// Events are queued by the kernel from the moment the notification is armed, so whatever
// happens while the owner is busy (showing a box, running a batch) wakes the next Wait at once.
class ChangeNotification {
  public:
    // nullptr when the folder cannot be watched (missing, not a folder, no permission, no
    // inotify instance left). Folders below it that cannot be watched do not make it fail.
    static std::unique_ptr<ChangeNotification> Arm(
        const std::string& folder, ChangeDetection detection = ChangeDetection::Automatic,
        WatchScope scope = WatchScope::Folder, TreeWatchOptions tree = {});

    // Waits at most timeoutMs (a negative value waits as long as poll can) for a change. The
    // events of a change, and of the burst it belongs to, are consumed before it returns
    // Changed, so one file operation wakes once. The first Wait after Rearm moved to another
    // folder returns Changed at once: what that folder held before it was watched is news.
    // Failed when the watched folder itself went away (moved, deleted, unmounted) or the
    // descriptor broke: Rearm then looks for the folder again.
    WaitResult Wait(int timeoutMs);

    // Makes the notification ready for the next Wait. When the path no longer leads to the
    // watched folder, watches the folder it leads to now, giving a replacement that is on its
    // way a moment to appear. False when no folder is there, so the owner learns that waiting
    // again is pointless.
    bool Rearm();

    bool UsesFolderSnapshot() const { return m_compareSnapshots; }
    // True once a folder of the tree could not be watched for want of inotify watches, until
    // the next arming on a new folder; the snapshot comparison is on meanwhile.
    bool ReachedWatchLimit() const { return m_reachedWatchLimit; }
    // The folders watched now, the top one included.
    std::size_t WatchedFolderCount() const { return m_folders.size(); }

  private:
    struct FolderIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
    };
    enum class PathLeadsTo { WatchedFolder, OtherFolder, NoFolder, Unknown };

    // A watched folder as the tree knows it, to find its path again: a few dozen bytes each.
    struct WatchedFolder {
        int parent = -1;  // the watch of the folder it lies in; -1 for the top folder
        std::string name;
    };
    // A folder renamed away from a watched folder, until its arrival shows where it went.
    struct FolderMove {
        std::uint32_t cookie = 0;
        int watch = -1;
    };
    struct TreeWalk;

    ChangeNotification(std::string folder, ChangeDetection detection, WatchScope scope,
                       TreeWatchOptions tree);

    // A new inotify instance on whatever folder the path leads to now; false, with nothing
    // changed, when there is none.
    bool ArmOnPath();
    bool ArmOnPathWithin(int graceMs);
    PathLeadsTo LookAtPath() const;
    // Reads every queued event; true if one of them is a change.
    bool ConsumeEvents();
    bool ReadEvents();
    bool TakeEvent(int watch, std::uint32_t mask, std::uint32_t cookie, const char* name);
    void ConsumeBurst();
    bool IsRenameWithinFolder(std::uint32_t cookie);
    bool SnapshotShowsChange();
    void RenewSnapshot();
    std::optional<FolderSnapshot> TakeSnapshot() const;

    // The tree's bookkeeping.
    TreeWalk StartWalk(bool refresh);
    int WatchOpened(int folder, const std::string& path) const;
    int AddFolderWatch(int folder, const std::string& path, bool& limitHit);
    bool IsWatchedAs(int folder, const std::string& path, int watch) const;
    void WatchBelow(int folder, int watch, const std::string& path, TreeWalk& walk);
    void WatchChild(int parent, int parentWatch, const std::string& parentPath,
                    const std::string& name, TreeWalk& walk);
    void WatchNewFolder(int parentWatch, const std::string& name);
    bool TakeMovedFolder(std::uint32_t cookie, int parentWatch, const std::string& name);
    void SettleTree();
    void WalkTreeAgain();
    void ForgetFolder(int watch);
    int FindFolder(int parentWatch, const std::string& name) const;
    bool LiesWithin(int watch, int ancestor) const;
    std::optional<std::string> PathOf(int watch) const;

    FileDescriptor m_inotify;
    std::string m_folder;
    ChangeDetection m_detection;
    WatchScope m_scope;
    TreeWatchOptions m_tree;
    FolderIdentity m_watched;
    int m_topWatch = -1;
    // Every watch of this instance, the top folder's included.
    std::unordered_map<int, WatchedFolder> m_folders;
    std::deque<FolderMove> m_movedFolders;
    // The excluded folder as last found.
    std::optional<FolderIdentity> m_excluded;
    bool m_reachedWatchLimit = false;
    // Events were lost, or a new folder's path led astray: the tree is walked again.
    bool m_walkTreeAgain = false;
    bool m_watchGone = false;
    bool m_folderMoved = false;
    bool m_broken = false;
    bool m_changeBeforeWaiting = false;
    // Cookies of renames that left a name of a watched folder, to tell a rename within the
    // watched folders from one that brings a file in.
    std::deque<std::uint32_t> m_movedFromCookies;
    // Changes made by other machines on a share, or in folders left without a watch: compared
    // at each time-out.
    bool m_compareSnapshots = false;
    std::optional<FolderSnapshot> m_snapshot;
};

}  // namespace fotoshuttle
