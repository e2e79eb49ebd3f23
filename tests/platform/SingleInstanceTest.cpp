#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1); }
    testing::TempFolder m_runtime;
};

TEST_F(SingleInstance, LockIsHeldOncePerNameAndFreedWithItsOwner) {
    {
        InstanceLock first("fotoshuttle");
        InstanceLock second("fotoshuttle");
        InstanceLock otherName("fotoshuttle-copy");
        EXPECT_TRUE(first.held());
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(otherName.held());
    }
    // The file stays behind, as after a crash; it blocks nobody.
    EXPECT_TRUE(testing::Exists(m_runtime / "fotoshuttle.lock"));
    InstanceLock again("fotoshuttle");
    EXPECT_TRUE(again.held());
}

TEST_F(SingleInstance, MarkerIsFoundWhilePublishedAndAStaleSocketIsReplaced) {
    const std::string title = "FOTOSHUTTLE_HIDE_DIALOG";
    // A socket file whose process died: bound, never listened to.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = m_runtime / title;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    EXPECT_FALSE(InstanceMarker::Exists(title));

    {
        InstanceMarker marker(title);
        ASSERT_TRUE(marker.Publish());
        EXPECT_TRUE(InstanceMarker::Exists(title));
        InstanceMarker rival(title);
        EXPECT_FALSE(rival.Publish());
        // Many lookups over time keep being answered: each is taken off the queue.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(InstanceMarker::Exists(title)) << i;
            QCoreApplication::processEvents();
        }
    }
    EXPECT_FALSE(InstanceMarker::Exists(title));
}

// Runs the event loop, waiting for its events, until done() holds or five seconds have passed.
bool TurnEventLoopUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(5000);
    QTimer tick;
    tick.start(10);  // wakes the wait below at least this often
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

TEST_F(SingleInstance, AnnouncedStartsReachThePublisherAndLookupsDoNot) {
    const std::string title = "FOTOSHUTTLE_HIDE_DIALOG";
    int starts = 0;
    InstanceMarker marker(title);
    ASSERT_TRUE(marker.Publish([&] { ++starts; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(InstanceMarker::Exists(title));
    }
    ASSERT_TRUE(InstanceMarker::AnnounceStart(title));
    ASSERT_TRUE(InstanceMarker::AnnounceStart(title));
    EXPECT_TRUE(TurnEventLoopUntil([&] { return starts == 2; }));
    // More lookups, then one more start: connections are taken in the order they came, and a
    // lookup has left before the next caller connects, so once that start is counted every
    // lookup before it has been dealt with.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(InstanceMarker::Exists(title));
    }
    ASSERT_TRUE(InstanceMarker::AnnounceStart(title));
    EXPECT_TRUE(TurnEventLoopUntil([&] { return starts >= 3; }));
    EXPECT_EQ(starts, 3);
    EXPECT_FALSE(InstanceMarker::AnnounceStart("NOBODY_ANSWERS_HERE"));
}

// Without XDG_RUNTIME_DIR, under a temporary folder of the test's own standing in for /tmp.
class PrivateRuntimeFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
            m_runtime = runtime;
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", m_base.path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        if (m_runtime) {
            ::setenv("XDG_RUNTIME_DIR", m_runtime->c_str(), 1);
        }
    }
    std::string Name(int number = 0) const {
        const std::string stem = m_base / ("fotoshuttle-" + std::to_string(::geteuid()));
        return number == 0 ? stem : stem + "-" + std::to_string(number);
    }

    testing::TempFolder m_base;
    testing::TempFolder m_elsewhere;
    std::optional<std::string> m_runtime;
};

bool IsPrivate(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

TEST_F(PrivateRuntimeFolder, IsMadeForTheUserAndFoundAgain) {
    const mode_t umask = ::umask(0277);  // takes bits the owner needs from a plain mkdir
    const std::optional<std::string> folder = RuntimeFolder();
    ::umask(umask);
    ASSERT_EQ(folder, Name());
    EXPECT_TRUE(IsPrivate(*folder));
    EXPECT_EQ(RuntimeFolder(), folder);
}

// Whatever another user (or a mistake) left under the name is passed over and left alone: the
// lock and the marker live in a folder of the user's own that every start finds.
TEST_F(PrivateRuntimeFolder, NameTakenBySomethingElseIsPassedOver) {
    struct Squatter {
        const char* what;
        std::function<bool(const std::string& path, const std::string& elsewhere)> make;
    };
    const Squatter squatters[] = {
        {"folder others may enter",
         [](const std::string& path, const std::string&) {
             return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0755) == 0;
         }},
        {"link to a private folder",
         [](const std::string& path, const std::string& elsewhere) {
             return ::symlink(elsewhere.c_str(), path.c_str()) == 0;
         }},
        {"another user's folder",
         [](const std::string& path, const std::string&) {
             return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
         }},
        {"plain file",
         [](const std::string& path, const std::string&) {
             testing::WriteFile(path, "");
             return true;
         }},
    };
    ASSERT_EQ(::chmod(m_elsewhere.path().c_str(), 0700), 0);
    for (const Squatter& squatter : squatters) {
        SCOPED_TRACE(squatter.what);
        ASSERT_TRUE(squatter.make(Name(), m_elsewhere.path()));
        struct stat squatted {};
        ASSERT_EQ(::lstat(Name().c_str(), &squatted), 0);

        const std::optional<std::string> folder = RuntimeFolder();
        ASSERT_EQ(folder, Name(1));
        EXPECT_TRUE(IsPrivate(*folder));
        {
            InstanceLock first("fotoshuttle");
            InstanceLock second("fotoshuttle");
            EXPECT_TRUE(first.held());
            EXPECT_FALSE(second.held());
            InstanceMarker marker("FOTOSHUTTLE_HIDE_DIALOG");
            EXPECT_TRUE(marker.Publish());
            EXPECT_TRUE(InstanceMarker::Exists("FOTOSHUTTLE_HIDE_DIALOG"));
        }
        EXPECT_TRUE(testing::Exists(Name(1) + "/fotoshuttle.lock"));
        EXPECT_FALSE(testing::Exists(m_elsewhere / "fotoshuttle.lock"));
        struct stat after {};
        ASSERT_EQ(::lstat(Name().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, squatted.st_mode);
        EXPECT_EQ(after.st_uid, squatted.st_uid);

        // The name comes free again: later starts still meet in the folder in use.
        ASSERT_EQ(std::filesystem::remove(Name()), true);
        EXPECT_EQ(RuntimeFolder(), Name(1));
        std::filesystem::remove_all(Name(1));
    }
}

TEST_F(PrivateRuntimeFolder, EveryNameTakenMeansNoFolderAndNoInstanceMarkers) {
    for (int number = 0; number <= 32; ++number) {
        testing::WriteFile(Name(number), "");
    }
    EXPECT_EQ(RuntimeFolder(), std::nullopt);
    EXPECT_FALSE(InstanceLock("fotoshuttle").held());
    InstanceMarker marker("FOTOSHUTTLE_HIDE_DIALOG");
    EXPECT_FALSE(marker.Publish());
    EXPECT_FALSE(InstanceMarker::AnnounceStart("FOTOSHUTTLE_HIDE_DIALOG"));

    // One name free again: a folder is made under it.
    ASSERT_EQ(::unlink(Name(32).c_str()), 0);
    EXPECT_EQ(RuntimeFolder(), Name(32));
}

}  // namespace
}  // namespace fotoshuttle
