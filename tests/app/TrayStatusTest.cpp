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

    status.OnConversionEnded();
    status.OnLogOpened(status.logEnd());
    EXPECT_EQ(status.unseenFailures(), 0);
    EXPECT_EQ(status.picture().pixmap(32).toImage(), plain);
}

// Columns of the bar's fill in a 32-pixel picture.
int FilledColumns(const QIcon& icon) {
    const QImage image = icon.pixmap(32).toImage();
    int filled = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, 3);
        filled += qGreen(pixel) > 150 && qRed(pixel) < 150 && qBlue(pixel) < 150;
    }
    return filled;
}

// Hosts that show no tool tip (GNOME's AppIndicator extension, COSMIC) show progress this way.
TEST_F(TrayActivity, ABatchIsDrawnOnTheIconWhichIsAsBeforeWhenIdle) {
    const QImage plain = Picture().pixmap(32).toImage();
    TrayStatus status(Picture(), m_log);
    EXPECT_EQ(status.picture().pixmap(32).toImage(), plain);

    struct Case {
        int done;
        int found;
        int filledAtLeast;
        int filledAtMost;
    } cases[] = {{0, 0, 0, 0}, {0, 4, 0, 0}, {1, 4, 6, 9}, {4, 4, 28, 32}, {9, 3, 28, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.found));
        status.OnConversionProgress(c.done, c.found);
        ASSERT_TRUE(testing::WaitUntil([&] {
            return status.converting() && status.done() == c.done && status.found() == c.found;
        }));
        const QImage drawn = status.picture().pixmap(32).toImage();
        EXPECT_NE(drawn, plain);
        // Below the bar the picture is as it was.
        EXPECT_EQ(drawn.copy(0, 8, 32, 24), plain.copy(0, 8, 32, 24));
        EXPECT_GE(FilledColumns(status.picture()), c.filledAtLeast);
        EXPECT_LE(FilledColumns(status.picture()), c.filledAtMost);
    }

    // A picture more of a long batch that the bar cannot show is no new picture for the host.
    status.OnConversionProgress(1, 1000);
    ASSERT_TRUE(testing::WaitUntil([&] { return status.found() == 1000; }));
    const qint64 drawn = status.picture().cacheKey();
    status.OnConversionProgress(2, 1000);
    ASSERT_TRUE(testing::WaitUntil([&] { return status.done() == 2; }));
    EXPECT_EQ(status.picture().cacheKey(), drawn);

    // Unseen failures keep their mark during a batch.
    Fail("/out/a.jpg");
    ASSERT_TRUE(testing::WaitUntil([&] { return status.unseenFailures() == 1; }));
    const QImage marked = WithWarningMark(Picture()).pixmap(32).toImage();
    EXPECT_EQ(status.picture().pixmap(32).toImage().copy(16, 16, 16, 16),
              marked.copy(16, 16, 16, 16));

    status.OnConversionEnded();
    status.OnLogOpened(status.logEnd());
    ASSERT_TRUE(testing::WaitUntil([&] { return !status.converting(); }));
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
