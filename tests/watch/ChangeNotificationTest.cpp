#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/ChangeNotification.h"
#include "platform/NetworkFileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/watch/WatcherTestSupport.h"

namespace fotoshuttle {
namespace {

using testing::Exists;
using testing::TempFolder;
using testing::WriteFile;

// Long enough that a wake-up which is due always arrives; the waits that are not due to wake
// take kQuietMs.
constexpr int kDueMs = 10000;
constexpr int kQuietMs = 150;

void SetModificationTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct FileOperation {
    const char* name;
    std::function<void(const TempFolder& watched, const TempFolder& elsewhere)> run;
    bool wakes;
};

void PrintTo(const FileOperation& operation, std::ostream* out) {
    *out << operation.name;
}

class ChangeNotificationOperations : public ::testing::TestWithParam<FileOperation> {};

TEST_P(ChangeNotificationOperations, WakesOnlyForNewOrWrittenContent) {
    TempFolder watched;
    TempFolder elsewhere;
    WriteFile(watched / "present.jpg", "picture");
    WriteFile(elsewhere / "outside.jpg", "picture");
    ASSERT_EQ(::mkdir((watched / "sub").c_str(), 0700), 0);

    auto notification = ChangeNotification::Arm(watched.path());
    ASSERT_NE(notification, nullptr);
    GetParam().run(watched, elsewhere);
    if (GetParam().wakes) {
        EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    } else {
        EXPECT_EQ(notification->Wait(kQuietMs), WaitResult::TimedOut);
    }
    EXPECT_TRUE(notification->Rearm());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ChangeNotificationOperations,
    ::testing::Values(
        FileOperation{
            "CopyIn",
            [](auto& w, auto&) { ASSERT_TRUE(testing::CopyPictureInto(w.path(), "c.jpg")); }, true},
        FileOperation{"CreateEmpty", [](auto& w, auto&) { WriteFile(w / "new", ""); }, true},
        FileOperation{"MakeSubfolder",
                      [](auto& w, auto&) { ASSERT_EQ(::mkdir((w / "new").c_str(), 0700), 0); },
                      true},
        FileOperation{
            "Truncate",
            [](auto& w, auto&) { ASSERT_EQ(::truncate((w / "present.jpg").c_str(), 0), 0); }, true},
        FileOperation{"RenameInFromElsewhere",
                      [](auto& w, auto& e) {
                          ASSERT_EQ(
                              std::rename((e / "outside.jpg").c_str(), (w / "in.jpg").c_str()), 0);
                      },
                      true},
        // What a batch does to the input folder itself must stay quiet.
        FileOperation{"RenameWithinFolder",
                      [](auto& w, auto&) {
                          ASSERT_EQ(std::rename((w / "present.jpg").c_str(),
                                                (w / "present$$$jpg").c_str()),
                                    0);
                      },
                      false},
        FileOperation{"Delete",
                      [](auto& w, auto&) { ASSERT_EQ(::unlink((w / "present.jpg").c_str()), 0); },
                      false},
        FileOperation{
            "RenameOut",
            [](auto& w, auto& e) {
                ASSERT_EQ(std::rename((w / "present.jpg").c_str(), (e / "gone.jpg").c_str()), 0);
            },
            false},
        FileOperation{
            "Chmod",
            [](auto& w, auto&) { ASSERT_EQ(::chmod((w / "present.jpg").c_str(), 0600), 0); },
            false},
        FileOperation{"TimeStamps",
                      [](auto& w, auto&) { SetModificationTime(w / "present.jpg", 1000000000); },
                      false},
        FileOperation{"OpenReadWriteAndClose",
                      [](auto& w, auto&) {
                          const int fd = ::open((w / "present.jpg").c_str(), O_RDWR);
                          ASSERT_GE(fd, 0);
                          ::close(fd);
                      },
                      false},
        FileOperation{"FileInSubfolder", [](auto& w, auto&) { WriteFile(w / "sub/deep.jpg", "x"); },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeNotification, ConsumesTheEventsOfAChangeAndKeepsLaterOnesQueued) {
    TempFolder watched;
    auto notification = ChangeNotification::Arm(watched.path());
    ASSERT_NE(notification, nullptr);

    ASSERT_TRUE(testing::CopyPictureInto(watched.path(), "a.jpg"));
    ASSERT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    // The copy's events were read with the wake-up: they do not wake a second time.
    ASSERT_TRUE(notification->Rearm());
    EXPECT_EQ(notification->Wait(kQuietMs), WaitResult::TimedOut);

    // A change made while the owner is busy wakes the next wait at once.
    ASSERT_TRUE(testing::CopyPictureInto(watched.path(), "b.jpg"));
    ASSERT_TRUE(notification->Rearm());
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
}

TEST(ChangeNotification, RefusesWhatIsNoFolder) {
    TempFolder parent;
    WriteFile(parent / "file", "not a folder");
    EXPECT_EQ(ChangeNotification::Arm(parent / "file"), nullptr);
    EXPECT_EQ(ChangeNotification::Arm(parent / "missing"), nullptr);
    EXPECT_EQ(ChangeNotification::Arm(""), nullptr);
}

TEST(ChangeNotification, ReportsAFolderThatWentAwayWithNothingInItsPlace) {
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed away" : "removed");
        TempFolder parent;
        const std::string watched = parent / "in";
        ASSERT_EQ(::mkdir(watched.c_str(), 0700), 0);
        auto notification = ChangeNotification::Arm(watched);
        ASSERT_NE(notification, nullptr);

        if (renamed) {
            ASSERT_EQ(std::rename(watched.c_str(), (parent / "old").c_str()), 0);
        } else {
            ASSERT_EQ(::rmdir(watched.c_str()), 0);
        }
        EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Failed);
        EXPECT_FALSE(notification->Rearm());
    }
}

// Puts another folder where the watched one was: parent holds "in" (watched, empty), "other"
// (an empty folder) and room for more. False when this machine does not allow it.
struct Replacement {
    const char* name;
    std::function<bool(const TempFolder& parent)> run;
    // What the wait that follows sees: the old folder's own event, or (without one) the time-out.
    WaitResult seen;
};

void PrintTo(const Replacement& replacement, std::ostream* out) {
    *out << replacement.name;
}

class ChangeNotificationReplacement : public ::testing::TestWithParam<Replacement> {};

TEST_P(ChangeNotificationReplacement, FollowsThePathToTheNewFolder) {
    TempFolder parent;
    const std::string watched = parent / "in";
    ASSERT_EQ(::mkdir(watched.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((parent / "other").c_str(), 0700), 0);
    auto notification = ChangeNotification::Arm(watched);
    ASSERT_NE(notification, nullptr);
    if (!GetParam().run(parent)) {
        GTEST_SKIP() << "cannot do that here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{watched};

    EXPECT_EQ(notification->Wait(GetParam().seen == WaitResult::Failed ? kDueMs : kQuietMs),
              GetParam().seen);
    ASSERT_TRUE(notification->Rearm());
    // What the new folder held before it was watched is a change.
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    ASSERT_TRUE(notification->Rearm());

    // The folder that went away is watched no more; the one at the path is. The kernel queues
    // events as the writes happen, so a wait that takes none is decided by then.
    if (Exists(parent / "old")) {
        WriteFile(parent / "old/late.jpg", "picture");
        EXPECT_EQ(notification->Wait(0), WaitResult::TimedOut);
    }
    ASSERT_TRUE(testing::CopyPictureInto(watched, "new.jpg"));
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    EXPECT_TRUE(notification->Rearm());
}

bool Renamed(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, ChangeNotificationReplacement,
    ::testing::Values(
        Replacement{"RenamedAwayAndMadeAgain",
                    [](auto& p) {
                        return Renamed(p / "in", p / "old") &&
                               ::mkdir((p / "in").c_str(), 0700) == 0;
                    },
                    WaitResult::Failed},
        Replacement{"RemovedAndMadeAgain",
                    [](auto& p) {
                        return ::rmdir((p / "in").c_str()) == 0 &&
                               ::mkdir((p / "in").c_str(), 0700) == 0;
                    },
                    WaitResult::Failed},
        Replacement{"AnotherRenamedOverIt", [](auto& p) { return Renamed(p / "other", p / "in"); },
                    WaitResult::Failed},
        // Followed like the path itself is at the start: whatever the path leads to is watched.
        Replacement{"RenamedAwayAndALinkToAnotherFolderInItsPlace",
                    [](auto& p) {
                        return Renamed(p / "in", p / "old") &&
                               ::symlink((p / "other").c_str(), (p / "in").c_str()) == 0;
                    },
                    WaitResult::Failed},
        // A share mounted over the path after the start: the watched folder gets no event, the
        // path leads elsewhere all the same.
        Replacement{"MountedOver",
                    [](auto& p) {
                        return ::mount("tmpfs", (p / "in").c_str(), "tmpfs", 0, "size=1m") == 0;
                    },
                    WaitResult::TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeNotification, LocalFolderIsNoShare) {
    TempFolder folder;
    auto notification = ChangeNotification::Arm(folder.path());
    ASSERT_NE(notification, nullptr);
    EXPECT_FALSE(IsOnNetworkFileSystem(folder.path()));
    EXPECT_FALSE(notification->UsesFolderSnapshot());
}

// The snapshot comparison is what notices changes made on another machine. A time-stamp change
// stands in for such a change here: inotify is told to ignore it, the snapshot is not.
TEST(ChangeNotification, SnapshotComparisonSeesWhatInotifyDoesNotReport) {
    TempFolder folder;
    WriteFile(folder / "remote.jpg", "picture");
    WriteFile(folder / "removed.jpg", "picture");
    auto notification = ChangeNotification::Arm(folder.path(), ChangeDetection::FolderSnapshot);
    ASSERT_NE(notification, nullptr);
    EXPECT_TRUE(notification->UsesFolderSnapshot());

    EXPECT_EQ(notification->Wait(20), WaitResult::TimedOut);
    SetModificationTime(folder / "remote.jpg", 1000000000);
    EXPECT_EQ(notification->Wait(20), WaitResult::Changed);
    // Compared with the newest snapshot only: the same state does not wake twice.
    EXPECT_EQ(notification->Wait(20), WaitResult::TimedOut);
    // A name that went away is no reason to convert.
    ASSERT_EQ(::unlink((folder / "removed.jpg").c_str()), 0);
    EXPECT_EQ(notification->Wait(20), WaitResult::TimedOut);
}

}  // namespace
}  // namespace fotoshuttle
