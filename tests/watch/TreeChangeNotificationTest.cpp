#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/ChangeNotification.h"
#include "tests/support/TempFolder.h"
#include "tests/watch/WatcherTestSupport.h"

namespace fotoshuttle {
namespace {

using testing::TempFolder;
using testing::WriteFile;

// Long enough that a wake-up which is due always arrives; the waits that are not due to wake
// take kQuietMs.
constexpr int kDueMs = 10000;
constexpr int kQuietMs = 150;

void MakeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path;
}

void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// root/in is watched as a tree. It holds a/present.jpg, a/b, .hidden/h.jpg, out (the excluded
// folder, named by another text than its own) and link (to root/elsewhere). root/elsewhere
// holds a prepared tree/sub/x.jpg. Watched: in, in/a and in/a/b.
std::unique_ptr<ChangeNotification> ArmOnTree(const TempFolder& root) {
    MakeFolders(root / "in/a/b");
    MakeFolders(root / "in/.hidden");
    MakeFolders(root / "in/out");
    MakeFolders(root / "elsewhere/tree/sub");
    WriteFile(root / "in/a/present.jpg", "picture");
    WriteFile(root / "in/.hidden/h.jpg", "picture");
    WriteFile(root / "elsewhere/tree/sub/x.jpg", "picture");
    EXPECT_EQ(::symlink((root / "elsewhere").c_str(), (root / "in/link").c_str()), 0);
    return ChangeNotification::Arm(root / "in", ChangeDetection::Automatic, WatchScope::Tree,
                                   TreeWatchOptions{.excluded = root / "in/a/../out"});
}

struct TreeOperation {
    const char* name;
    std::function<void(const TempFolder& root)> run;
    bool wakes;
    // Folders watched once the operation has been seen.
    std::size_t watchedFolders;
    // Relative to root, or none: a folder that must be watched afterwards, new folders made in
    // it included, and one that must not.
    const char* watchedAfter;
    const char* unwatchedAfter;
};

void PrintTo(const TreeOperation& operation, std::ostream* out) {
    *out << operation.name;
}

class TreeChangeNotificationOperations : public ::testing::TestWithParam<TreeOperation> {};

TEST_P(TreeChangeNotificationOperations, WakesForNewContentAnywhereInTheTree) {
    TempFolder root;
    auto notification = ArmOnTree(root);
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(notification->WatchedFolderCount(), 3u);

    GetParam().run(root);
    if (GetParam().wakes) {
        EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    } else {
        EXPECT_EQ(notification->Wait(kQuietMs), WaitResult::TimedOut);
    }
    ASSERT_TRUE(notification->Rearm());
    EXPECT_EQ(notification->WatchedFolderCount(), GetParam().watchedFolders);
    EXPECT_FALSE(notification->ReachedWatchLimit());

    if (GetParam().unwatchedAfter != nullptr) {
        WriteFile(root / GetParam().unwatchedAfter + "/late.jpg", "picture");
        EXPECT_EQ(notification->Wait(kQuietMs), WaitResult::TimedOut);
    }
    if (GetParam().watchedAfter != nullptr) {
        // A folder made there is found by the path the tree knows for it.
        const std::string later = root / GetParam().watchedAfter + "/later";
        ASSERT_EQ(::mkdir(later.c_str(), 0700), 0);
        EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
        ASSERT_TRUE(notification->Rearm());
        WriteFile(later + "/late.jpg", "picture");
        EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    }
    EXPECT_TRUE(notification->Rearm());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TreeChangeNotificationOperations,
    ::testing::Values(
        TreeOperation{"PictureCopiedTwoLevelsDown",
                      [](auto& r) { ASSERT_TRUE(testing::CopyPictureInto(r / "in/a/b", "c.jpg")); },
                      true, 3, "in/a/b", nullptr},
        // Written before its watch can exist: the listing after the wake-up finds it, and what
        // comes later wakes by itself.
        TreeOperation{"FolderMadeAndFilledAtOnce",
                      [](auto& r) {
                          MakeFolders(r / "in/new/deep");
                          WriteFile(r / "in/new/deep/x.jpg", "picture");
                      },
                      true, 5, "in/new/deep", nullptr},
        TreeOperation{"TreeMovedInFromOutside",
                      [](auto& r) { Rename(r / "elsewhere/tree", r / "in/tree"); }, true, 5,
                      "in/tree/sub", nullptr},
        TreeOperation{"TreeCopiedIn",
                      [](auto& r) {
                          std::error_code error;
                          std::filesystem::copy(r / "elsewhere/tree", r / "in/copied",
                                                std::filesystem::copy_options::recursive, error);
                          ASSERT_FALSE(error);
                      },
                      true, 5, "in/copied/sub", nullptr},
        TreeOperation{"HiddenFolderRenamedVisible",
                      [](auto& r) { Rename(r / "in/.hidden", r / "in/shown"); }, true, 4,
                      "in/shown", nullptr},
        TreeOperation{"FolderRemovedAndMadeAgain",
                      [](auto& r) {
                          ASSERT_EQ(::rmdir((r / "in/a/b").c_str()), 0);
                          ASSERT_EQ(::mkdir((r / "in/a/b").c_str(), 0700), 0);
                      },
                      true, 3, "in/a/b", nullptr},
        // What a batch does in a subfolder must stay quiet, as in the folder itself.
        TreeOperation{"FileParkedInSubfolder",
                      [](auto& r) { Rename(r / "in/a/present.jpg", r / "in/a/present$$$jpg"); },
                      false, 3, nullptr, nullptr},
        TreeOperation{"FileRenamedAcrossTheTree",
                      [](auto& r) { Rename(r / "in/a/present.jpg", r / "in/present.jpg"); }, false,
                      3, nullptr, nullptr},
        TreeOperation{"FolderRenamedWithinTheTree",
                      [](auto& r) { Rename(r / "in/a/b", r / "in/moved"); }, false, 3, "in/moved",
                      nullptr},
        TreeOperation{"FolderMovedOut", [](auto& r) { Rename(r / "in/a", r / "elsewhere/a"); },
                      false, 1, nullptr, "elsewhere/a/b"},
        TreeOperation{"FolderRenamedHidden", [](auto& r) { Rename(r / "in/a", r / "in/.a"); },
                      false, 1, nullptr, "in/.a/b"},
        TreeOperation{"SubfolderRemoved",
                      [](auto& r) { ASSERT_EQ(::rmdir((r / "in/a/b").c_str()), 0); }, false, 2,
                      nullptr, nullptr},
        TreeOperation{"WrittenThroughLinkToOutside",
                      [](auto& r) { WriteFile(r / "in/link/x.jpg", "picture"); }, false, 3, nullptr,
                      "elsewhere"},
        TreeOperation{"WrittenInHiddenFolder",
                      [](auto& r) { WriteFile(r / "in/.hidden/x.jpg", "picture"); }, false, 3,
                      nullptr, "in/.hidden"},
        TreeOperation{"WrittenInExcludedFolder",
                      [](auto& r) {
                          WriteFile(r / "in/out/x.jpg", "picture");
                          MakeFolders(r / "in/out/sub");
                      },
                      false, 3, nullptr, "in/out/sub"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeChangeNotification, ArmsTheWholeTreeAgainOnTheFolderThatReplacedIt) {
    TempFolder root;
    MakeFolders(root / "in/x/y");
    auto notification =
        ChangeNotification::Arm(root / "in", ChangeDetection::Automatic, WatchScope::Tree);
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(notification->WatchedFolderCount(), 3u);

    // A subfolder's removal is no failure; the top folder's is.
    ASSERT_EQ(::rmdir((root / "in/x/y").c_str()), 0);
    EXPECT_EQ(notification->Wait(kQuietMs), WaitResult::TimedOut);
    Rename(root / "in", root / "old");
    MakeFolders(root / "in/p/q");
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Failed);
    ASSERT_TRUE(notification->Rearm());
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    ASSERT_TRUE(notification->Rearm());
    EXPECT_EQ(notification->WatchedFolderCount(), 3u);

    WriteFile(root / "old/x/late.jpg", "picture");
    EXPECT_EQ(notification->Wait(0), WaitResult::TimedOut);
    WriteFile(root / "in/p/q/new.jpg", "picture");
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
}

// A chain c0/c1/.../c9: with three watches, the top folder, c0 and c0/c1 are watched and the
// eight folders below are not.
TEST(TreeChangeNotification, FoldersBeyondTheWatchLimitAreListedAtEachTimeOut) {
    TempFolder root;
    std::string deepest = root.path();
    for (int level = 0; level < 10; ++level) {
        deepest += "/c" + std::to_string(level);
    }
    MakeFolders(deepest);
    auto notification =
        ChangeNotification::Arm(root.path(), ChangeDetection::Automatic, WatchScope::Tree,
                                TreeWatchOptions{.excluded = {}, .watchLimit = 3});
    ASSERT_NE(notification, nullptr);
    EXPECT_TRUE(notification->ReachedWatchLimit());
    EXPECT_TRUE(notification->UsesFolderSnapshot());
    EXPECT_EQ(notification->WatchedFolderCount(), 3u);

    EXPECT_EQ(notification->Wait(20), WaitResult::TimedOut);
    WriteFile(deepest + "/x.jpg", "picture");
    EXPECT_EQ(notification->Wait(20), WaitResult::Changed);
    EXPECT_EQ(notification->Wait(20), WaitResult::TimedOut);
    // A watched folder still wakes by its events, with no time-out to wait for.
    WriteFile(root / "c0/y.jpg", "picture");
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);

    ASSERT_TRUE(notification->Rearm());
    EXPECT_TRUE(notification->ReachedWatchLimit());
    EXPECT_EQ(notification->WatchedFolderCount(), 3u);
}

// What a share's snapshot sees covers the tree: a time-stamp change stands in for a change
// made on another machine, which inotify does not report.
TEST(TreeChangeNotification, SnapshotComparisonCoversTheTree) {
    TempFolder root;
    MakeFolders(root / "a/b");
    MakeFolders(root / ".hidden");
    WriteFile(root / "a/b/remote.jpg", "picture");
    WriteFile(root / ".hidden/remote.jpg", "picture");
    auto notification =
        ChangeNotification::Arm(root.path(), ChangeDetection::FolderSnapshot, WatchScope::Tree);
    ASSERT_NE(notification, nullptr);
    EXPECT_FALSE(notification->ReachedWatchLimit());

    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / ".hidden/remote.jpg").c_str(), times, 0), 0);
    EXPECT_EQ(notification->Wait(20), WaitResult::TimedOut);
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a/b/remote.jpg").c_str(), times, 0), 0);
    EXPECT_EQ(notification->Wait(20), WaitResult::Changed);
    EXPECT_EQ(notification->Wait(20), WaitResult::TimedOut);
}

// A large copy can outrun the kernel's event queue; the folders whose events were lost are
// found by walking the tree again.
TEST(TreeChangeNotification, FoldersMadeWhileEventsWereLostAreWatchedAllTheSame) {
    const std::string queueLimit = testing::ReadFile("/proc/sys/fs/inotify/max_queued_events");
    const long events = std::atol(queueLimit.c_str());
    if (events <= 0 || events > 100000) {
        GTEST_SKIP() << "event queue of " << events << " events";
    }
    TempFolder root;
    MakeFolders(root / "a");
    auto notification =
        ChangeNotification::Arm(root.path(), ChangeDetection::Automatic, WatchScope::Tree);
    ASSERT_NE(notification, nullptr);

    for (long i = 0; i <= events; ++i) {
        const int fd = ::open((root / "a/f" + std::to_string(i)).c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    MakeFolders(root / "a/late/deep");
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    ASSERT_TRUE(notification->Rearm());
    EXPECT_EQ(notification->WatchedFolderCount(), 4u);
    WriteFile(root / "a/late/deep/x.jpg", "picture");
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
}

// A bind mount that shows the tree again below itself: each folder is watched once.
TEST(TreeChangeNotification, BindMountLoopIsWatchedOnce) {
    TempFolder root;
    MakeFolders(root / "a/loop");
    if (::mount(root.path().c_str(), (root / "a/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{root / "a/loop"};

    auto notification =
        ChangeNotification::Arm(root.path(), ChangeDetection::Automatic, WatchScope::Tree);
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(notification->WatchedFolderCount(), 2u);
    WriteFile(root / "a/loop/a/x.jpg", "picture");
    EXPECT_EQ(notification->Wait(kDueMs), WaitResult::Changed);
    EXPECT_EQ(notification->Wait(kQuietMs), WaitResult::TimedOut);
}

}  // namespace
}  // namespace fotoshuttle
