// Whoever may write into the input folder may plant links in it. A link is converted only when
// it and the picture it leads to have the same owner; a stranger's link to a picture of ours
// is logged as not converted and left where it is, and nothing is set through any link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/SourceFileOperations.h"
#include "tests/convert/BatchConversionFixture.h"
#include "tests/support/PeerAccount.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;
using PlantedLinks = BatchConversionFixture;

struct LinkState {
    std::string target;
    uid_t owner = 0;
    friend bool operator==(const LinkState&, const LinkState&) = default;
};

LinkState StateOfLink(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << path;
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return {std::string(target, static_cast<std::size_t>(std::max<ssize_t>(length, 0))),
            info.st_uid};
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(PlantedLinks, AStrangersLinkIsLoggedAndLeftAloneWhileOurOwnConverts) {
    for (const char* after : {"del", "nodel"}) {
        SCOPED_TRACE(after);
        // Our pictures outside the input folder; sealed.jpg may be written but not read, a
        // bit the batch adds to a source that is its own, which must not reach it through a link.
        TempFolder priv;
        for (const char* name : {"secret.jpg", "sealed.jpg", "mine.jpg"}) {
            WritePicture(priv / name, 40, 30);
        }
        const std::string secret = ReadFile(priv / "secret.jpg");
        ASSERT_EQ(::chmod((priv / "sealed.jpg").c_str(), 0200), 0);
        ASSERT_EQ(::symlink((priv / "secret.jpg").c_str(), In("planted.jpg").c_str()), 0);
        ASSERT_EQ(::symlink((priv / "sealed.jpg").c_str(), In("sealed.jpg").c_str()), 0);
        ASSERT_EQ(::symlink((priv / "mine.jpg").c_str(), In("ours.jpg").c_str()), 0);
        if (!GiveToPeer(In("planted.jpg")) || !GiveToPeer(In("sealed.jpg"))) {
            GTEST_SKIP() << "cannot give a link to a second local account here (needs root)";
        }
        const LinkState planted = StateOfLink(In("planted.jpg"));
        WriteFile(m_log, "");

        BatchSummary summary = RunBatch(Options(".png", after));

        EXPECT_EQ(summary.converted, 1);
        EXPECT_EQ(AllNames(m_out), Names{"ours.png"});
        EXPECT_EQ(PictureSize(Out("ours.png")), std::pair(40, 30));
        EXPECT_EQ(Log(), NotConvertedLine("planted.png") + NotConvertedLine("sealed.png"));
        // The stranger's links stay as they were, seen in the dialog like any file that waits.
        EXPECT_EQ(StateOfLink(In("planted.jpg")), planted);
        const Names inputAfterwards = std::string(after) == "del"
                                          ? Names{"planted.jpg", "sealed.jpg"}
                                          : Names{"ours.jpg", "planted.jpg", "sealed.jpg"};
        EXPECT_EQ(AllNames(m_in), inputAfterwards);
        EXPECT_EQ(m_observer.sourceListings.back(), inputAfterwards);
        EXPECT_EQ(ReadFile(priv / "secret.jpg"), secret);
        EXPECT_EQ(ModeOf(priv / "sealed.jpg"), 0200u);

        for (const std::string& folder : {m_in, m_out}) {
            for (const std::string& name : AllNames(folder)) {
                ::unlink((folder + "/" + name).c_str());
            }
        }
    }
}

TEST_F(PlantedLinks, TimesAreNeverTakenThroughAStrangersLink) {
    WritePicture(m_root / "secret.jpg", 8, 8);
    SetFileTimes(m_root / "secret.jpg", 1000000000);
    ASSERT_EQ(::symlink((m_root / "secret.jpg").c_str(), In("planted.jpg").c_str()), 0);
    if (!GiveToPeer(In("planted.jpg"))) {
        GTEST_SKIP() << "cannot give a link to a second local account here (needs root)";
    }
    WriteFile(Out("planted.png"), "output");
    SetFileTimes(Out("planted.png"), 1500000000);

    EXPECT_FALSE(PassFileTimesOn(In("planted.jpg"), Out("planted.png")));
    EXPECT_EQ(ModificationSeconds(Out("planted.png")), 1500000000);
}

}  // namespace
}  // namespace fotoshuttle::testing
