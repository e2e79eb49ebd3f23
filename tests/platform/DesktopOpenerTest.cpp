#include "platform/DesktopOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <optional>
#include <vector>

#include "tests/support/DesktopAssociations.h"
#include "tests/support/EventLoopWait.h"

namespace fotoshuttle {
namespace {

using testing::DesktopAssociations;
using testing::TempFolder;
using testing::WriteFile;

// What OpenWithDesktop reported; nothing if it did not report within a minute.
std::optional<bool> OpenAndWait(const std::string& path) {
    std::optional<bool> result;
    QEventLoop loop;
    QObject context;
    OpenWithDesktop(path, &context, [&](bool opened) {
        result = opened;
        loop.quit();
    });
    if (!result) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

TEST(DesktopOpener, ReportsWhetherTheDesktopHadAProgramForThePath) {
    DesktopAssociations desktop;
    TempFolder folder;
    const std::string inner = folder / "日本語 folder";
    ::mkdir(inner.c_str(), 0700);
    WriteFile(folder / "notes.txt", "text");

    // Nothing on this desktop opens a text file, and a missing path opens nowhere.
    EXPECT_EQ(OpenAndWait(folder / "notes.txt"), false);
    EXPECT_EQ(OpenAndWait(folder / "missing.txt"), false);
    EXPECT_EQ(desktop.LastOpened(), "");

    desktop.OpenWithRecorder("inode/directory");
    EXPECT_EQ(OpenAndWait(inner + "/"), true);
    EXPECT_EQ(desktop.LastOpened(), inner + "/");
}

TEST(DesktopOpener, ADesktopWithoutAnOpenerOpensNothing) {
    DesktopAssociations desktop;
    desktop.OpenWithRecorder("inode/directory");
    TempFolder empty;
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    const std::optional<bool> result = OpenAndWait(empty.path());
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(result, false);
    EXPECT_EQ(desktop.LastOpened(), "");
}

// xdg-open runs the program it found in the foreground here, and ends as that program ends.
TEST(DesktopOpener, AnOpenerStillRunningCountsAsOpenedWhateverItsEnd) {
    DesktopAssociations desktop;
    TempFolder folder;
    const std::string release = folder / "release";
    const std::string ended = folder / "ended";
    struct Case {
        std::string program;
        bool opened;
    } cases[] = {
        {"exit 3", false},
        {"exit 0", true},
        // An editor that the user closes later, and that exits unsuccessfully then.
        {"while [ ! -e '" + release + "' ]; do sleep 0.05; done; touch '" + ended + "'; exit 3",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::remove(release.c_str());
        const std::string path = folder / "notes.txt";
        WriteFile(path, "text");
        desktop.OpenWithScript("text/plain", c.program);
        std::vector<bool> reports;
        QObject context;
        constexpr int kSettleMs = 1500;
        OpenWithDesktop(
            path, &context, [&](bool opened) { reports.push_back(opened); }, kSettleMs);
        ASSERT_TRUE(testing::WaitUntil([&] { return !reports.empty(); }, 60000));
        EXPECT_EQ(reports.front(), c.opened);
        EXPECT_FALSE(testing::Exists(ended));
        WriteFile(release, "");
        // Once the opener is gone nothing more can come.
        ASSERT_TRUE(testing::WaitUntil(
            [] { return QCoreApplication::instance()->findChildren<QProcess*>().empty(); }, 60000));
        QCoreApplication::processEvents();
        EXPECT_EQ(reports.size(), 1u);
    }
}

}  // namespace
}  // namespace fotoshuttle
