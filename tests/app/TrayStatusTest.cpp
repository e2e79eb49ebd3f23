// What the tray shows of the program's activity: progress that follows a batch without
// following every picture, failures counted from the real log, and one notice per quiet spell.
#include "app/TrayStatus.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QSignalSpy>

#include "convert/ErrorLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RecordingMessageBoxService.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

QIcon Picture() {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(10, 20, 30));
    return QIcon(pixmap);
}

class TrayActivity : public ::testing::Test {
  protected:
    void SetUp() override { testing::WriteFile(m_log, ""); }
    void Fail(const std::string& picture) {
        ASSERT_TRUE(AppendLog(m_log, picture + "  was not converted\r\n"));
    }

    testing::TempFolder m_folder;
    testing::RecordingMessageBoxService m_boxes;
    std::string m_log = m_folder / "Fotoshuttle_log.txt";
};

TEST_F(TrayActivity, ABatchIsFollowedAtMostOncePerIntervalAndItsEndIsShown) {
    TrayStatus status(Picture(), m_log);
    QSignalSpy changed(&status, &TrayStatus::changed);
    for (int done = 0; done <= 1000; ++done) {
        status.OnConversionProgress(done, 1000);
    }
    // The first report shows at once, the others wait for the interval: the last one wins.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(status.toolTip(), "Fotoshuttle\n変換中 0 / 1000");
    ASSERT_TRUE(testing::WaitUntil([&] { return status.done() == 1000; }));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(status.toolTip(), "Fotoshuttle\n変換中 1000 / 1000");

    status.OnConversionEnded();
    ASSERT_TRUE(testing::WaitUntil([&] { return !status.converting(); }));
    EXPECT_EQ(status.toolTip(), "Fotoshuttle");
}

TEST_F(TrayActivity, FailuresMarkTheIconUntilTheLogIsOpened) {
    TrayStatus status(Picture(), m_log);
    const QImage plain = status.picture().pixmap(32).toImage();
    Fail("/out/a.jpg");
    // The log is watched: no conversion needs to end for the count to follow.
    ASSERT_TRUE(testing::WaitUntil([&] { return status.unseenFailures() == 1; }));
    EXPECT_EQ(status.toolTip(), "Fotoshuttle\n未確認のエラー: 1 件");
    const QImage marked = status.picture().pixmap(32).toImage();
    EXPECT_EQ(marked.size(), plain.size());
    EXPECT_EQ(marked.pixel(0, 0), plain.pixel(0, 0));
    EXPECT_NE(marked.pixel(28, 26), plain.pixel(28, 26));

    status.OnConversionProgress(1, 2);
    ASSERT_TRUE(testing::WaitUntil([&] { return status.converting(); }));
    EXPECT_EQ(status.toolTip(), "Fotoshuttle\n変換中 1 / 2\n未確認のエラー: 1 件");

    status.OnLogOpened(status.logEnd());
    EXPECT_EQ(status.unseenFailures(), 0);
    EXPECT_EQ(status.picture().pixmap(32).toImage(), plain);
}

TEST_F(TrayActivity, OneNoticeForTheFirstFailureAfterAQuietPeriod) {
    struct Case {
        int quietPeriodMs;
        int notices;
    } cases[] = {{kFailureQuietPeriodMs, 1}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quietPeriodMs);
        testing::WriteFile(m_log, "");
        TrayStatus status(Picture(), m_log, c.quietPeriodMs);
        QSignalSpy notices(&status, &TrayStatus::failuresAfterQuiet);
        Fail("/out/a.jpg");
        ASSERT_TRUE(testing::WaitUntil([&] { return status.unseenFailures() == 1; }));
        Fail("/out/b.jpg");
        ASSERT_TRUE(testing::WaitUntil([&] { return status.unseenFailures() == 2; }));
        EXPECT_EQ(notices.count(), c.notices);
    }
    // Failures from before the start are counted but not announced again.
    TrayStatus restarted(Picture(), m_log);
    QSignalSpy notices(&restarted, &TrayStatus::failuresAfterQuiet);
    EXPECT_EQ(restarted.unseenFailures(), 2);
    restarted.OnConversionEnded();
    QTest::qWait(kStatusUpdateIntervalMs * 2);
    EXPECT_EQ(notices.count(), 0);
}

}  // namespace
}  // namespace fotoshuttle
