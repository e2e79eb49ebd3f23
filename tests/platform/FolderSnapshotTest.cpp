/*
 * Checks FolderSnapshot on a small tree that SetUp builds afresh for each test. TakeTree lists the
 * entries under a root: a hidden folder and a symbolic link are listed, but not what lies inside
 * or behind them, and the excluded folder is left out entirely. Take lists only one folder's
 * immediate entries. Two snapshots taken around a change are compared with HasNewOrChangedEntries,
 * which must report entries that are added or whose times change. It must not report removals or
 * changes outside the listed part.
 */
#include "platform/FolderSnapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::TempFolder;
using testing::WriteFile;

// Makes every missing level of the path; a folder that already exists is no error.
void MakeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path;
}

// root/in holds a/b/x.jpg, .hidden/h.jpg, out/o.jpg (excluded, named by another text than its
// own) and link (to root/elsewhere, which holds l.jpg).
class TreeSnapshot : public ::testing::Test {
  protected:
    // Runs before each test in a new temporary root, so no test sees another's tree.
    void SetUp() override {
        MakeFolders(root / "in/a/b");
        MakeFolders(root / "in/.hidden");
        MakeFolders(root / "in/out");
        MakeFolders(root / "elsewhere");
        WriteFile(root / "in/a/b/x.jpg", "picture");
        WriteFile(root / "in/.hidden/h.jpg", "picture");
        WriteFile(root / "in/out/o.jpg", "picture");
        WriteFile(root / "elsewhere/l.jpg", "picture");
        // The link's target is absolute, so it leads to elsewhere wherever the link is read from.
        ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (root / "in/link").c_str()), 0);
    }

    std::optional<FolderSnapshot> Take() const {
        // The exclusion names in/out as in/a/../out, so it must be recognized though its text
        // differs from the path the walk reaches.
        return FolderSnapshot::TakeTree(root / "in", root / "in/a/../out");
    }

    TempFolder root;
};

TEST_F(TreeSnapshot, ListsTheTreeButWhatLiesBeyondLinksHiddenAndExcludedFolders) {
    const std::optional<FolderSnapshot> tree = Take();
    ASSERT_TRUE(tree);
    // a, a/b, a/b/x.jpg, .hidden, link
    EXPECT_EQ(tree->size(), 5u);
    // The folder alone, as before: a, .hidden, out, link.
    const std::optional<FolderSnapshot> folder = FolderSnapshot::Take(root / "in");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->size(), 4u);

    // A root that does not exist gives no snapshot at all, even with no exclusion.
    EXPECT_FALSE(FolderSnapshot::TakeTree(root / "missing", {}));
}

TEST_F(TreeSnapshot, SeesNewAndChangedEntriesOnlyWhereItLooks) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder& root)> change;
        bool seen;
    };
    // Access and modification times are both set to one fixed moment far from now, so the file's
    // times change while its contents stay the same.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    const Case cases[] = {
        {"file written deep down", [](auto& r) { WriteFile(r / "in/a/b/new.jpg", "picture"); },
         true},
        {"file changed deep down",
         [&](auto& r) {
             ASSERT_EQ(::utimensat(AT_FDCWD, (r / "in/a/b/x.jpg").c_str(), times, 0), 0);
         },
         true},
        {"folder made deep down",
         [](auto& r) { ASSERT_EQ(::mkdir((r / "in/a/b/c").c_str(), 0700), 0); }, true},
        {"file removed deep down",
         [](auto& r) { ASSERT_EQ(::unlink((r / "in/a/b/x.jpg").c_str()), 0); }, false},
        {"file written in a hidden folder",
         [](auto& r) { WriteFile(r / "in/.hidden/new.jpg", "picture"); }, false},
        {"file written in the excluded folder",
         [](auto& r) { WriteFile(r / "in/out/new.jpg", "picture"); }, false},
        {"file written behind a link",
         [](auto& r) { WriteFile(r / "elsewhere/new.jpg", "picture"); }, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The before snapshot is taken after the earlier cases' changes, so each case compares
        // against the tree as the earlier cases left it.
        const std::optional<FolderSnapshot> before = Take();
        ASSERT_TRUE(before);
        each.change(root);
        const std::optional<FolderSnapshot> after = Take();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->HasNewOrChangedEntries(*before), each.seen);
    }
}

}  // namespace
}  // namespace fotoshuttle
