#pragma once

#include <sys/types.h>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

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

enum class WaitResult { Changed, TimedOut, Failed };

// Change notification on one folder, subfolders not included. The folder is the path it was
// armed on, not the folder that once stood there: one moved away, removed or replaced (a new
// folder, a link, a mount over it) is followed to whatever folder the path leads to now.
//
// Wakes on a file created in the folder (also a subfolder), on writes to a file and on its
// truncation, and on a file renamed into the folder from elsewhere. Does not wake on renames
// within the folder, removals, permission changes, time-stamp changes or reads: those are what
// a batch does to the folder itself, and waking on them would start the next batch without end.
//
// Events are queued by the kernel from the moment the notification is armed, so whatever
// happens while the owner is busy (showing a box, running a batch) wakes the next Wait at once.
class ChangeNotification {
  public:
    // nullptr when the folder cannot be watched (missing, not a folder, no permission, no
    // inotify instance left).
    static std::unique_ptr<ChangeNotification> Arm(
        const std::string& folder, ChangeDetection detection = ChangeDetection::Automatic);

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

  private:
    struct FolderIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
    };
    enum class PathLeadsTo { WatchedFolder, OtherFolder, NoFolder, Unknown };

    ChangeNotification(std::string folder, ChangeDetection detection);

    // A new inotify instance on whatever folder the path leads to now; false, with nothing
    // changed, when there is none.
    bool ArmOnPath();
    bool ArmOnPathWithin(int graceMs);
    PathLeadsTo LookAtPath() const;
    // Reads every queued event; true if one of them is a change.
    bool ConsumeEvents();
    void ConsumeBurst();
    bool IsRenameWithinFolder(std::uint32_t cookie);
    bool SnapshotShowsChange();
    void RenewSnapshot();

    FileDescriptor m_inotify;
    std::string m_folder;
    ChangeDetection m_detection;
    FolderIdentity m_watched;
    bool m_watchGone = false;
    bool m_folderMoved = false;
    bool m_broken = false;
    bool m_changeBeforeWaiting = false;
    // Cookies of renames that left a name of this folder, to tell a rename within the folder
    // from one that brings a file in.
    std::deque<std::uint32_t> m_movedFromCookies;
    // Changes made by other machines on a share: compared at each time-out.
    bool m_compareSnapshots = false;
    std::optional<FolderSnapshot> m_snapshot;
};

}  // namespace fotoshuttle
