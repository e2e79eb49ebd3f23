#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>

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

}  // namespace
}  // namespace fotoshuttle
