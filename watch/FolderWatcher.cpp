#include "watch/FolderWatcher.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/MessageBoxService.h"
#include "watch/StopFile.h"

namespace fotoshuttle {

struct WatcherProgress {
    std::atomic<WatcherState> state{WatcherState::FindingReceiver};
    std::atomic<int> wakeups{0};
};

// Everything a watcher uses, its own copy: it reads no shared value but the stop flag it was
// handed and the generation below, plain atomics that outlive every thread.
struct WatcherJob {
    StopFlag* stopFlag = nullptr;
    std::string folder;
    std::string stopFilePath;
    int timeoutMs = 0;
    FolderChangeReceiver receiver;
    ChangeDetection detection = ChangeDetection::Automatic;
    WatchBeginning beginning;
    WatchTree tree;
    std::uint64_t generation = 0;
    std::shared_ptr<WatcherProgress> progress;
};

namespace {

constexpr const char* kCannotStartThread = "スレッド開始できません。";
constexpr const char* kCannotArm = "監視状態指定失敗";
constexpr const char* kWatchingStarted = "フォルダ監視開始";
constexpr const char* kCannotRearm = "再監視失敗";
constexpr const char* kWatchingEnded = "フォルダ監視終了";

struct WatcherCensus {
    // The generation of the newest watcher. Written only by WatchFolder on the receiver's
    // thread; a watcher whose generation is older has been replaced and must end.
    std::atomic<std::uint64_t> newestGeneration{0};
    // Watcher threads that have not returned yet.
    std::atomic<int> live{0};
};

// Never destroyed: a detached watcher may still count itself out while the process ends.
WatcherCensus& Watchers() {
    static WatcherCensus* census = new WatcherCensus;
    return *census;
}

bool IsCurrent(std::uint64_t generation) {
    return Watchers().newestGeneration.load() <= generation;
}

bool StopSeen(const WatcherJob& job) {
    return job.stopFlag->load() != 0 || !IsCurrent(job.generation) || !job.receiver.IsAlive();
}

enum class LoopEnd { Stop, RearmFailed };

// Tells the owner, once per watch, that the tree has outgrown the inotify watches.
class WatchLimitReport {
  public:
    explicit WatchLimitReport(const std::function<void()>& onLimit) : m_onLimit(onLimit) {}

    void Look(const ChangeNotification& notification) {
        if (m_told || !notification.ReachedWatchLimit()) {
            return;
        }
        m_told = true;
        if (m_onLimit) {
            m_onLimit();
        }
    }

  private:
    const std::function<void()>& m_onLimit;
    bool m_told = false;
};

// Hands one notice to receiver on its thread and waits for the work it started; dropped there
// when a stop request or a newer watcher came meanwhile.
void Dispatch(const WatcherJob& job, const FolderChangeReceiver& receiver) {
    job.progress->state.store(WatcherState::Dispatching);
    const std::uint64_t generation = job.generation;
    StopFlag* stopFlag = job.stopFlag;
    receiver.CallAndWait([=] { return stopFlag->load() == 0 && IsCurrent(generation); });
}

LoopEnd WaitAndDispatch(const WatcherJob& job, ChangeNotification& notification,
                        WatchLimitReport& limitReport) {
    if (job.beginning.onBegun.IsAlive() && !StopSeen(job)) {
        Dispatch(job, job.beginning.onBegun);
    }
    for (;;) {
        job.progress->state.store(WatcherState::Waiting);
        const WaitResult result = notification.Wait(job.timeoutMs);
        limitReport.Look(notification);
        job.progress->wakeups.fetch_add(1);
        if (result == WaitResult::Changed) {
            if (StopSeen(job)) {
                return LoopEnd::Stop;
            }
            // Checked once more on the receiver's thread, where Stop and Start run.
            Dispatch(job, job.receiver);
        }
        if (StopSeen(job)) {
            return LoopEnd::Stop;
        }
        if (!notification.Rearm()) {
            return LoopEnd::RearmFailed;
        }
        limitReport.Look(notification);
        if (StopSeen(job)) {
            return LoopEnd::Stop;
        }
    }
}

void RunWatcher(const WatcherJob& job) {
    WatcherProgress& progress = *job.progress;
    if (!job.receiver.IsAlive()) {
        ShowMessageBox(kCannotStartThread);
        return;
    }
    progress.state.store(WatcherState::Arming);
    std::unique_ptr<ChangeNotification> notification = ChangeNotification::Arm(
        job.folder, job.detection, job.tree.enabled ? WatchScope::Tree : WatchScope::Folder,
        job.tree.options);
    if (!notification) {
        ShowMessageBox(kCannotArm);
        return;
    }
    WatchLimitReport limitReport(job.tree.onWatchLimit);
    limitReport.Look(*notification);
    if (!StopSeen(job)) {
        progress.state.store(WatcherState::Announcing);
        ShowMessageBoxClosingAfter(kWatchingStarted, job.beginning.startBoxSeconds);
        if (!StopSeen(job) &&
            WaitAndDispatch(job, *notification, limitReport) == LoopEnd::RearmFailed) {
            ShowMessageBox(kCannotRearm);
            return;
        }
    }
    notification.reset();
    if (!job.receiver.IsAlive()) {
        return;  // the dialog is gone, so the process is ending: nobody to tell
    }
    progress.state.store(WatcherState::Ending);
    ShowMessageBox(kWatchingEnded);
    RemoveStopFile(job.stopFilePath);
}

}  // namespace

WatcherHandle::WatcherHandle(std::shared_ptr<const WatcherProgress> progress)
    : m_progress(std::move(progress)) {}

WatcherState WatcherHandle::State() const {
    return m_progress ? m_progress->state.load() : WatcherState::Ended;
}

int WatcherHandle::Wakeups() const {
    return m_progress ? m_progress->wakeups.load() : 0;
}

int WatcherThreadProc(std::shared_ptr<WatcherJob> job) {
    RunWatcher(*job);
    job->progress->state.store(WatcherState::Ended);
    // Last: once the count drops, this thread touches nothing that others own.
    Watchers().live.fetch_sub(1);
    return 0;
}

WatcherHandle WatchFolder(const std::string& folder, int timeoutMs, StopFlag& stopFlag,
                          const FolderChangeReceiver& receiver, ChangeDetection detection,
                          WatchBeginning beginning, WatchTree tree) {
    if (!receiver.IsAlive()) {
        ShowMessageBox(kCannotStartThread);
        return {};
    }
    WatcherCensus& watchers = Watchers();
    auto job = std::make_shared<WatcherJob>();
    job->stopFlag = &stopFlag;
    job->folder = folder;
    job->stopFilePath = StopFilePath(folder);
    job->timeoutMs = timeoutMs;
    job->receiver = receiver;
    job->detection = detection;
    job->beginning = std::move(beginning);
    job->tree = std::move(tree);
    job->generation = watchers.newestGeneration.load() + 1;
    job->progress = std::make_shared<WatcherProgress>();
    WatcherHandle handle(job->progress);

    // The earlier watcher is replaced before the flag is cleared, so there is no moment in
    // which it could take the cleared flag for its own. The flag is cleared here rather than
    // by the new thread: a stop requested right after this call must not be undone by a
    // thread that starts late.
    watchers.newestGeneration.store(job->generation);
    const int stopBefore = stopFlag.exchange(0);
    watchers.live.fetch_add(1);
    try {
        std::thread(WatcherThreadProc, job).detach();
    } catch (const std::system_error&) {
        watchers.live.fetch_sub(1);
        stopFlag.store(stopBefore);
        ShowMessageBox(kCannotStartThread);
        return {};
    }
    return handle;
}

int LiveWatcherCount() {
    return Watchers().live.load();
}

}  // namespace fotoshuttle
