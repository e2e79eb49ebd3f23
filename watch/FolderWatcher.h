#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ChangeNotification.h"
#include "watch/FolderChangeReceiver.h"
#include "watch/StopFile.h"

namespace fotoshuttle {

// Where a watcher is in its life.
enum class WatcherState {
    FindingReceiver,
    Arming,
    Announcing,  // "フォルダ監視開始" is open
    Waiting,
    Dispatching,  // a change notice is with the receiver
    Ending,       // "フォルダ監視終了" is open
    Ended,
};

// What happens as watching begins, right after the start box.
struct WatchBeginning {
    // The start box closes itself after this long; 0: it waits for its answer.
    int startBoxSeconds = 0;
    // Told once as watching begins, as of a change, and waited for like one: for what was in
    // the folder before anything could wake the watcher. A default receiver is not told.
    FolderChangeReceiver onBegun;
};

// Whether the folders below the input folder are watched too.
struct WatchTree {
    bool enabled = false;  // WatchScope::Tree
    TreeWatchOptions options;
    // Called once on the watcher thread when the limit is first reached in this watch
    // (the program writes one line to its error log); may be empty.
    std::function<void()> onWatchLimit;
};

struct WatcherProgress;
struct WatcherJob;

// A look at one watcher from outside. It does not own the thread: nobody joins a watcher.
class WatcherHandle {
  public:
    WatcherHandle() = default;
    explicit WatcherHandle(std::shared_ptr<const WatcherProgress> progress);

    // False when no watcher thread could be started.
    bool IsValid() const { return m_progress != nullptr; }
    WatcherState State() const;
    // How often its wait has returned (a change or the time-out).
    int Wakeups() const;

  private:
    std::shared_ptr<const WatcherProgress> m_progress;
};

// Starts a new watcher thread on folder and returns at once; the thread is detached, so the
// process may end while it runs. The watcher waits at most timeoutMs at a time before it looks
// at the stop flag again, and hands each change in the folder (with tree.enabled, in the folders
// below it as well) to receiver. The flag must outlive every watcher (the process-wide one
// does).
//
// Clears the stop flag. The new watcher replaces any earlier one: an earlier watcher that has
// not seen its stop request yet, or is held in one of its boxes, hands nothing to any receiver
// any more and ends at its next look. Call on the receiver's thread, as Start and Stop do.
//
// Shows "スレッド開始できません。" and returns an invalid handle when the receiver is gone or
// no thread can be started.
WatcherHandle WatchFolder(const std::string& folder, int timeoutMs, StopFlag& stopFlag,
                          const FolderChangeReceiver& receiver,
                          ChangeDetection detection = ChangeDetection::Automatic,
                          WatchBeginning beginning = {}, WatchTree tree = {});

// The watcher thread's entry. Returns 0.
int WatcherThreadProc(std::shared_ptr<WatcherJob> job);

// Watcher threads that have not returned yet, the replaced ones still ending included.
int LiveWatcherCount();

}  // namespace fotoshuttle
