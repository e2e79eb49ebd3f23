#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "convert/FolderListing.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::TempFolder;
using testing::WriteFile;

TEST(FolderListing, ShowsWritableVisibleFilesAndBracketedFoldersInListBoxOrder) {
    TempFolder folder;
    for (const char* name :
         {"b.jpg", "A.png", "a.PNG", "c", ".hidden.jpg", "readonly.jpg", "target.gif"}) {
        WriteFile(folder / name, "x");
    }
    ASSERT_EQ(::chmod((folder / "readonly.jpg").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((folder / "Sub.jpg").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder / ".git").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("target.gif", (folder / "link.gif").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (folder / "dangling.gif").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0644), 0);

    const std::vector<std::string> expected = {"[Sub.jpg]", "A.png",    "a.PNG",     "b.jpg",
                                               "c",         "link.gif", "target.gif"};
    EXPECT_EQ(ListFolder(folder.path()), expected);
}

TEST(FolderListing, AMissingFolderListsNothing) {
    TempFolder folder;
    EXPECT_TRUE(ListFolder(folder / "gone").empty());
    WriteFile(folder / "file", "x");
    EXPECT_TRUE(ListFolder(folder / "file").empty());
}

// Below the top folder every entry follows ListFolder's rules; folders are entered only when
// they are real folders of the tree, neither hidden, nor links, nor the excluded one.
TEST(FolderListing, TreeListsEveryFolderItMayEnterByRelativePath) {
    TempFolder elsewhere;
    WriteFile(elsewhere / "outside.jpg", "x");
    TempFolder folder;
    for (const char* name : {"A", "A/b", ".git", "out", "photos.jpg", "2026", "2026/12"}) {
        ASSERT_EQ(::mkdir((folder / name).c_str(), 0755), 0) << name;
    }
    for (const char* name :
         {"top.jpg", "A/b/x.jpg", "A/b/.hidden.jpg", "A/readonly.jpg", ".git/config.jpg",
          "out/y.jpg", "photos.jpg/readme.txt", "2026/12/scan.png"}) {
        WriteFile(folder / name, "x");
    }
    ASSERT_EQ(::chmod((folder / "A/readonly.jpg").c_str(), 0444), 0);
    ASSERT_EQ(::symlink("A", (folder / "linked").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (folder / "2026/away").c_str()), 0);
    ASSERT_EQ(::symlink("../../top.jpg", (folder / "A/b/top-link.jpg").c_str()), 0);
    // Another name of the output folder, as a user may have typed it.
    ASSERT_EQ(::symlink((folder / "out").c_str(), (elsewhere / "out-by-link").c_str()), 0);

    const std::vector<std::string> common = {"[2026]",
                                             "[2026/12]",
                                             "[2026/away]",
                                             "[A]",
                                             "[A/b]",
                                             "[linked]",
                                             "[out]",
                                             "[photos.jpg]",
                                             "2026/12/scan.png",
                                             "A/b/top-link.jpg",
                                             "A/b/x.jpg",
                                             "photos.jpg/readme.txt",
                                             "top.jpg"};
    const struct {
        std::string excluded;
        std::vector<std::string> outputFolder;  // what the tree shows of the output folder
    } cases[] = {
        {"", {"out/y.jpg"}},
        {folder / "out", {}},
        {elsewhere / "out-by-link", {}},
        // The top folder itself is always listed.
        {folder.path(), {"out/y.jpg"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = common;
        expected.insert(expected.end(), c.outputFolder.begin(), c.outputFolder.end());
        std::sort(expected.begin(), expected.end(), ListBoxOrder);
        EXPECT_EQ(ListFolderTree(folder.path(), c.excluded), expected) << c.excluded;
    }
    EXPECT_TRUE(ListFolderTree(folder / "gone").empty());
    EXPECT_TRUE(ListFolderTree(folder / "top.jpg").empty());
}

TEST(FolderListing, OrderIgnoresAsciiCaseAndBreaksTiesByBytes) {
    EXPECT_TRUE(ListBoxOrder("apple", "Banana"));
    EXPECT_TRUE(ListBoxOrder("A", "a"));
    EXPECT_FALSE(ListBoxOrder("a", "A"));
    EXPECT_TRUE(ListBoxOrder("ab", "ABC"));
    EXPECT_TRUE(ListBoxOrder("[z]", "a"));  // "[" sorts before letters, as its byte does
}

}  // namespace
}  // namespace fotoshuttle
