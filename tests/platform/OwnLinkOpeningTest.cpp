/*
 * Checks OpenFollowingOwnLinksOnly on the entry shared/x.jpg in a fresh root for each case. A
 * plain file opens. A symbolic link is followed only when the link and the regular file it leads
 * to have the same owner. It is refused with EACCES when the owners differ, when a link along the
 * way has a different owner, or when the target is a folder. A dangling link gives ENOENT. The
 * cases need a second local account, so they are skipped where files cannot be handed to it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/FileDescriptor.h"
#include "platform/OwnLinkOpening.h"
#include "tests/support/PeerAccount.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle::testing {
namespace {

// What the descriptor reads, at most a few bytes.
std::string Contents(int fd) {
    // A single read of up to 64 bytes is enough for the short texts written here; a failed read
    // gives an empty string.
    char bytes[64];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    return got < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(got));
}

// A shared folder "shared" that the peer may write into and that holds the entry "x.jpg";
// beside it our own file "ours.jpg" and the peer's "theirs.jpg".
TEST(OwnLinkOpening, FollowsALinkOnlyToARegularFileOfTheLinksOwner) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> plant;
        const char* opened;  // the contents read, or null when refused
        // The errno expected when the open is refused; it is not checked when the open succeeds.
        int error;
    };
    // Replaces the entry with a symbolic link to target. A relative target is resolved from
    // shared, so ../ours.jpg reaches root/ours.jpg. When peers is set, the link itself is handed
    // to the peer.
    const auto link = [](const TempFolder& root, const std::string& target, bool peers) {
        ASSERT_EQ(::symlink(target.c_str(), (root / "shared/x.jpg").c_str()), 0);
        if (peers) {
            ASSERT_TRUE(GiveToPeer(root / "shared/x.jpg"));
        }
    };
    const Case cases[] = {
        {"a file, no link", [](const TempFolder& r) { WriteFile(r / "shared/x.jpg", "entry"); },
         "entry", 0},
        {"our link to our file, relative to the link's folder",
         [&](const TempFolder& r) { link(r, "../ours.jpg", false); }, "ours", 0},
        {"the peer's link to the peer's file",
         [&](const TempFolder& r) { link(r, r / "theirs.jpg", true); }, "theirs", 0},
        {"the peer's link to our file", [&](const TempFolder& r) { link(r, r / "ours.jpg", true); },
         nullptr, EACCES},
        {"our link to the peer's file",
         [&](const TempFolder& r) { link(r, r / "theirs.jpg", false); }, nullptr, EACCES},
        {"the peer's link to our file in a folder of the peer's",
         [&](const TempFolder& r) {
             // The folder belongs to the peer, but the next case opens the same layout through our
             // own link, so only the link's owner and the file's owner decide.
             ASSERT_EQ(::mkdir((r / "peer").c_str(), 0755), 0);
             WriteFile(r / "peer/ours.jpg", "ours in theirs");
             ASSERT_TRUE(GiveToPeer(r / "peer"));
             link(r, r / "peer/ours.jpg", true);
         },
         nullptr, EACCES},
        {"our link to our file in a folder of the peer's",
         [&](const TempFolder& r) {
             ASSERT_EQ(::mkdir((r / "peer").c_str(), 0755), 0);
             WriteFile(r / "peer/ours.jpg", "ours in theirs");
             ASSERT_TRUE(GiveToPeer(r / "peer"));
             link(r, r / "peer/ours.jpg", false);
         },
         "ours in theirs", 0},
        {"the peer's link to our link to our file",
         [&](const TempFolder& r) {
             // The peer's link leads to our link, and only then to our file, so the chain is
             // refused even though its end is our own.
             ASSERT_EQ(::symlink((r / "ours.jpg").c_str(), (r / "ourlink.jpg").c_str()), 0);
             link(r, r / "ourlink.jpg", true);
         },
         nullptr, EACCES},
        {"our link to our folder", [&](const TempFolder& r) { link(r, r.path(), false); }, nullptr,
         EACCES},
        {"a dangling link", [&](const TempFolder& r) { link(r, r / "gone.jpg", false); }, nullptr,
         ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        ASSERT_EQ(::mkdir((root / "shared").c_str(), 0777), 0);
        WriteFile(root / "ours.jpg", "ours");
        WriteFile(root / "theirs.jpg", "theirs");
        // Handing a file to the peer needs root, so the test is skipped before any case is
        // planted.
        if (!GiveToPeer(root / "theirs.jpg")) {
            GTEST_SKIP() << "cannot give a file to a second local account here (needs root)";
        }
        c.plant(root);

        // Cleared so that an errno left by the setup above cannot pass for the expected error.
        errno = 0;
        const FileDescriptor file(OpenFollowingOwnLinksOnly(root / "shared/x.jpg", O_RDONLY));

        if (c.opened != nullptr) {
            ASSERT_TRUE(file.IsOpen()) << std::strerror(errno);
            EXPECT_EQ(Contents(file.get()), c.opened);
        } else {
            EXPECT_FALSE(file.IsOpen());
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
        }
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
