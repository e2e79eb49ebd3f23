#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "tests/watch/WatcherFixture.h"
#include "watch/StopFile.h"

namespace fotoshuttle::testing {
namespace {

using Watching = WatcherFixture;

using Texts = std::vector<std::string>;

TEST_F(Watching, NoChangeWakesAtEachTimeOutAndHandsNothingOver) {
    WatcherHandle watcher = Start(20);
    ASSERT_TRUE(watcher.IsValid());
    AwaitState(watcher, WatcherState::Waiting);
    AwaitWakeups(watcher, 5);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(boxes.texts(), Texts{kWatchingStarted});
    EXPECT_EQ(stopFlag.load(), 0);
}

// Copies made while the watcher cannot look (its first box is open, or it waits for a call)
// are complete before it reads their events, so each must cause exactly one call.
TEST_F(Watching, EachCopiedFileMakesOneCall) {
    gate.Hold(kWatchingStarted);
    WatcherHandle watcher = Start(20);
    ASSERT_TRUE(PumpUntil([&] { return gate.OpenCount(kWatchingStarted) == 1; }));
    ASSERT_TRUE(CopyPictureInto(folder.path(), "first.jpg"));

    duringCall = [&](int call) {
        if (call == 1) {
            ASSERT_TRUE(CopyPictureInto(folder.path(), "during.jpg"));
        }
    };
    gate.Release(kWatchingStarted);
    ASSERT_TRUE(PumpUntil([&] { return calls.load() == 2; }));
    AwaitWakeups(watcher, 5);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(watcher.State(), WatcherState::Waiting);
}

TEST_F(Watching, CopyWhileWaitingMakesOneCall) {
    WatcherHandle watcher = Start(20);
    AwaitState(watcher, WatcherState::Waiting);
    ASSERT_TRUE(CopyPictureInto(folder.path(), "a.jpg"));
    ASSERT_TRUE(PumpUntil([&] { return calls.load() >= 1; }));
    AwaitWakeups(watcher, 5);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(watcher.State(), WatcherState::Waiting);
}

TEST_F(Watching, StopWhileTheFirstBoxIsOpenEndsWithoutACall) {
    gate.Hold(kWatchingStarted);
    WatcherHandle watcher = Start(60000);
    ASSERT_TRUE(PumpUntil([&] { return gate.OpenCount(kWatchingStarted) == 1; }));
    ASSERT_TRUE(CopyPictureInto(folder.path(), "a.jpg"));
    Stop();
    gate.Release(kWatchingStarted);

    ASSERT_TRUE(AwaitEnd(watcher));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(boxes.texts(), (Texts{kWatchingStarted, kWatchingEnded}));
    EXPECT_FALSE(Exists(folder / "FORSTOP"));
}

TEST_F(Watching, StopDuringACallLetsTheCallFinishThenEnds) {
    bool finishedAfterStop = false;
    duringCall = [&](int) {
        Stop();
        // The watcher is still waiting for this call: it has not ended yet.
        EXPECT_EQ(Count(kWatchingEnded), 0);
        finishedAfterStop = true;
    };
    WatcherHandle watcher = Start(60000);
    AwaitState(watcher, WatcherState::Waiting);
    ASSERT_TRUE(CopyPictureInto(folder.path(), "a.jpg"));

    ASSERT_TRUE(AwaitEnd(watcher));
    EXPECT_TRUE(finishedAfterStop);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(boxes.texts(), (Texts{kWatchingStarted, kWatchingEnded}));
}

TEST_F(Watching, ChangeSeenWithTheFlagSetNeverCalls) {
    WatcherHandle watcher = Start(60000);
    AwaitState(watcher, WatcherState::Waiting);
    stopFlag.store(1);  // no stop file: the copy is what wakes the watcher
    ASSERT_TRUE(CopyPictureInto(folder.path(), "a.jpg"));

    ASSERT_TRUE(AwaitEnd(watcher));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(boxes.texts(), (Texts{kWatchingStarted, kWatchingEnded}));
}

TEST_F(Watching, NoticeAlreadyHandedOverIsDroppedWhenStopComesFirst) {
    WatcherHandle watcher = Start(60000);
    AwaitState(watcher, WatcherState::Waiting);
    ASSERT_TRUE(CopyPictureInto(folder.path(), "a.jpg"));
    // Without turning the event loop the notice stays queued for this thread.
    for (int i = 0; i < 10000 && watcher.State() != WatcherState::Dispatching; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(watcher.State(), WatcherState::Dispatching);
    Stop();

    ASSERT_TRUE(AwaitEnd(watcher));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(boxes.texts(), (Texts{kWatchingStarted, kWatchingEnded}));
}

TEST_F(Watching, StopFileStaysWhileTheEndBoxIsOpen) {
    gate.Hold(kWatchingEnded);
    // A time-out far beyond the test: only the stop file can wake the watcher.
    WatcherHandle watcher = Start(600000);
    AwaitState(watcher, WatcherState::Waiting);
    Stop();
    ASSERT_TRUE(PumpUntil([&] { return gate.OpenCount(kWatchingEnded) == 1; }));
    EXPECT_TRUE(Exists(folder / "FORSTOP"));

    gate.Release(kWatchingEnded);
    ASSERT_TRUE(AwaitEnd(watcher));
    EXPECT_FALSE(Exists(folder / "FORSTOP"));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(Watching, WriteProtectedFolderStillEndsWithinOneTimeOut) {
    ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
    WatcherHandle watcher = Start(200);
    AwaitState(watcher, WatcherState::Waiting);
    const int wakeupsAtStop = watcher.Wakeups();
    Stop();
    EXPECT_EQ(Count(kStopMessage), 2);

    ASSERT_TRUE(AwaitEnd(watcher));
    EXPECT_LE(watcher.Wakeups(), wakeupsAtStop + 1);
    EXPECT_EQ(Count(kWatchingEnded), 1);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(Watching, FileGivenAsTheFolderFailsAtOnce) {
    WriteFile(folder / "plain.txt", "not a folder");
    WatcherHandle watcher = WatchFolder(folder / "plain.txt", 20, stopFlag, receiver);
    ASSERT_TRUE(AwaitEnd(watcher));
    EXPECT_EQ(boxes.texts(), Texts{"監視状態指定失敗"});
    EXPECT_EQ(watcher.Wakeups(), 0);
}

TEST_F(Watching, FolderGoneWithNothingInItsPlaceCannotBeWatchedAgain) {
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed away" : "removed");
        const std::size_t boxesBefore = boxes.texts().size();
        const std::string watched = folder / (renamed ? "renamed" : "removed");
        ASSERT_EQ(::mkdir(watched.c_str(), 0700), 0);
        WatcherHandle watcher = WatchFolder(watched, 60000, stopFlag, receiver);
        AwaitState(watcher, WatcherState::Waiting);
        if (renamed) {
            ASSERT_EQ(std::rename(watched.c_str(), (folder / "old").c_str()), 0);
        } else {
            ASSERT_EQ(::rmdir(watched.c_str()), 0);
        }

        ASSERT_TRUE(AwaitEnd(watcher));
        const Texts texts = boxes.texts();
        EXPECT_EQ(Texts(texts.begin() + static_cast<long>(boxesBefore), texts.end()),
                  (Texts{kWatchingStarted, "再監視失敗"}));
        EXPECT_EQ(calls.load(), 0);
    }
}

// The input folder is its path: a new folder put there is watched as the old one was, within
// the watcher's wait (its time-out is beyond the test), and on a share as well.
TEST_F(Watching, FolderReplacedUnderItsPathIsWatchedInItsPlace) {
    struct Replacement {
        const char* name;
        std::function<void(const std::string& watched)> put;
    };
    const std::string elsewhere = folder / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const Replacement replacements[] = {
        {"new folder",
         [](const std::string& watched) { ASSERT_EQ(::mkdir(watched.c_str(), 0700), 0); }},
        {"link to another folder",
         [&](const std::string& watched) {
             ASSERT_EQ(::symlink(elsewhere.c_str(), watched.c_str()), 0);
         }},
    };
    int round = 0;
    for (const Replacement& replacement : replacements) {
        for (ChangeDetection detection :
             {ChangeDetection::Automatic, ChangeDetection::FolderSnapshot}) {
            SCOPED_TRACE(std::string(replacement.name) +
                         (detection == ChangeDetection::Automatic ? ", inotify" : ", snapshot"));
            const std::string watched = folder / ("in" + std::to_string(round));
            const std::string old = watched + ".old";
            ++round;
            ASSERT_EQ(::mkdir(watched.c_str(), 0700), 0);
            calls.store(0);
            WatcherHandle watcher = WatchFolder(watched, 600000, stopFlag, receiver, detection);
            AwaitState(watcher, WatcherState::Waiting);

            ASSERT_EQ(std::rename(watched.c_str(), old.c_str()), 0);
            replacement.put(watched);
            // The new folder is looked at once as it is taken up; then a picture dropped in.
            ASSERT_TRUE(PumpUntil([&] { return calls.load() == 1; }));
            AwaitState(watcher, WatcherState::Waiting);
            ASSERT_TRUE(MovePictureInto(watched, "dropped.jpg"));
            ASSERT_TRUE(PumpUntil([&] { return calls.load() == 2; }));

            RequestStop(watched, stopFlag, kStopMessage);
            ASSERT_TRUE(AwaitEnd(watcher));
            EXPECT_EQ(Count("再監視失敗"), 0);
        }
    }
}

TEST_F(Watching, NoReceiverMeansNoWatcher) {
    FolderChangeReceiver gone;
    {
        QObject shortLived;
        gone = FolderChangeReceiver(&shortLived, [] {});
        EXPECT_TRUE(gone.IsAlive());
    }
    EXPECT_FALSE(gone.IsAlive());
    stopFlag.store(1);
    WatcherHandle watcher = WatchFolder(folder.path(), 20, stopFlag, gone);
    EXPECT_FALSE(watcher.IsValid());
    EXPECT_EQ(boxes.texts(), Texts{"スレッド開始できません。"});
    EXPECT_EQ(stopFlag.load(), 1);
    EXPECT_EQ(LiveWatcherCount(), 0);
}

// A share: changes made by other machines reach no inotify event, only the snapshot.
TEST_F(Watching, ForcedSnapshotFallbackHandsOverWhatInotifyMisses) {
    for (ChangeDetection detection :
         {ChangeDetection::Automatic, ChangeDetection::FolderSnapshot}) {
        SCOPED_TRACE(detection == ChangeDetection::Automatic ? "inotify" : "snapshot");
        WriteFile(folder / "remote.jpg", "picture");
        calls.store(0);
        WatcherHandle watcher = Start(20, detection);
        AwaitState(watcher, WatcherState::Waiting);
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "remote.jpg").c_str(), times, 0), 0);
        AwaitWakeups(watcher, 5);
        EXPECT_EQ(calls.load(), detection == ChangeDetection::Automatic ? 0 : 1);

        Stop();
        ASSERT_TRUE(AwaitEnd(watcher));
        ASSERT_EQ(::unlink((folder / "remote.jpg").c_str()), 0);
    }
}

// A chain a/b/c with two watches: the folder and a are watched, b and c are listed instead.
TEST_F(Watching, WatchLimitIsReportedOnceAndTheTreeStillWatched) {
    ASSERT_EQ(::mkdir((folder / "a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder / "a/b").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder / "a/b/c").c_str(), 0700), 0);
    auto reports = std::make_shared<std::atomic<int>>(0);
    WatchTree tree{.enabled = true,
                   .options = {.excluded = {}, .watchLimit = 2},
                   .onWatchLimit = [reports] { ++*reports; }};
    WatcherHandle watcher = WatchFolder(folder.path(), 20, stopFlag, receiver,
                                        ChangeDetection::Automatic, {}, std::move(tree));
    AwaitState(watcher, WatcherState::Waiting);
    AwaitWakeups(watcher, 3);
    EXPECT_EQ(reports->load(), 1);

    WriteFile(folder / "a/b/c/x.jpg", "picture");
    ASSERT_TRUE(PumpUntil([&] { return calls.load() >= 1; }));
    // Folders made beyond the limit are no news to report again.
    ASSERT_EQ(::mkdir((folder / "a/d").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder / "a/e").c_str(), 0700), 0);
    AwaitWakeups(watcher, 3);
    EXPECT_EQ(reports->load(), 1);
}

}  // namespace
}  // namespace fotoshuttle::testing
