// The count of log entries the user has not seen, from a mark beside the log: kept across
// starts, cleared when the log is opened, and never a byte written to the log.
#include "convert/UnseenLogEntries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/ErrorLog.h"
#include "tests/support/RecordingMessageBoxService.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class UnseenLogCount : public ::testing::Test {
  protected:
    void Log(const std::string& entry) { ASSERT_TRUE(AppendLog(m_log, entry + "\r\n")); }
    // What a new start of the program counts.
    int CountAfterRestart() {
        UnseenLogEntries restarted(m_log);
        restarted.Load();
        return restarted.count();
    }

    testing::TempFolder m_folder;
    testing::RecordingMessageBoxService m_boxes;
    std::string m_log = m_folder / "Fotoshuttle_log.txt";
};

TEST_F(UnseenLogCount, EntriesCountUntilTheLogIsOpenedAcrossRestartsAndTheLogStaysAsWritten) {
    // Entries from before the first start with this log count as seen.
    WriteFile(m_log, "/old/a.jpg  was not converted\r\n");
    UnseenLogEntries unseen(m_log);
    unseen.Load();
    EXPECT_EQ(unseen.count(), 0);

    Log("/out/b.jpg  was not converted");
    Log("/in/c.png  timestamp was not passed on");
    EXPECT_EQ(unseen.Refresh(), 2);
    EXPECT_EQ(unseen.Refresh(), 2);
    EXPECT_EQ(CountAfterRestart(), 2);

    ASSERT_TRUE(unseen.MarkSeen(unseen.End()));
    EXPECT_EQ(unseen.count(), 0);
    EXPECT_EQ(CountAfterRestart(), 0);
    Log("/out/d.jpg  was not converted");
    EXPECT_EQ(unseen.Refresh(), 1);
    EXPECT_EQ(CountAfterRestart(), 1);

    EXPECT_EQ(ReadFile(m_log),
              "/old/a.jpg  was not converted\r\n/out/b.jpg  was not converted\r\n"
              "/in/c.png  timestamp was not passed on\r\n/out/d.jpg  was not converted\r\n");
}

// The user sees the log as it was when it was opened, however long the editor stays open.
TEST_F(UnseenLogCount, OnlyTheLogAsItWasWhenOpenedCountsAsSeen) {
    WriteFile(m_log, "");
    UnseenLogEntries unseen(m_log);
    unseen.Load();
    Log("a");
    const LogEnd opened = unseen.End();
    Log("b");
    ASSERT_TRUE(unseen.MarkSeen(opened));
    EXPECT_EQ(unseen.count(), 1);
    EXPECT_EQ(CountAfterRestart(), 1);

    // A second opening that is confirmed first; the earlier one's view then changes nothing.
    const LogEnd first = unseen.End();
    Log("c");
    const LogEnd second = unseen.End();
    ASSERT_TRUE(unseen.MarkSeen(second));
    ASSERT_TRUE(unseen.MarkSeen(first));
    EXPECT_EQ(unseen.count(), 0);
    EXPECT_EQ(CountAfterRestart(), 0);

    // Replaced after the opening: the editor showed none of the new file.
    const LogEnd beforeReplacing = unseen.End();
    const std::string other = m_folder / "other.txt";
    WriteFile(other, "x\r\ny\r\n");
    ASSERT_EQ(::rename(other.c_str(), m_log.c_str()), 0);
    ASSERT_TRUE(unseen.MarkSeen(beforeReplacing));
    EXPECT_EQ(unseen.count(), 2);
    EXPECT_EQ(CountAfterRestart(), 2);
}

TEST_F(UnseenLogCount, AnEntryCountsOnceItIsWhole) {
    WriteFile(m_log, "");
    UnseenLogEntries unseen(m_log);
    unseen.Load();
    ASSERT_TRUE(AppendLog(m_log, "/out/a.jpg  was not"));
    EXPECT_EQ(unseen.Refresh(), 0);
    ASSERT_TRUE(AppendLog(m_log, " converted\r\n"));
    EXPECT_EQ(unseen.Refresh(), 1);
}

TEST_F(UnseenLogCount, AReplacedOrEmptiedLogIsCountedAfresh) {
    WriteFile(m_log, "");
    UnseenLogEntries unseen(m_log);
    unseen.Load();
    Log("a");
    Log("b");
    EXPECT_EQ(unseen.Refresh(), 2);

    // Emptied in place: nothing left to see, then what comes after.
    ASSERT_EQ(::truncate(m_log.c_str(), 0), 0);
    EXPECT_EQ(unseen.Refresh(), 0);
    Log("c");
    EXPECT_EQ(unseen.Refresh(), 1);
    EXPECT_EQ(CountAfterRestart(), 1);

    // Another file under the log's name: each of its entries is new.
    const std::string other = m_folder / "other.txt";
    WriteFile(other, "x\r\ny\r\nz\r\n");
    ASSERT_EQ(::rename(other.c_str(), m_log.c_str()), 0);
    EXPECT_EQ(unseen.Refresh(), 3);
    EXPECT_EQ(CountAfterRestart(), 3);
}

TEST_F(UnseenLogCount, AMarkThatCannotBeWrittenStillClearsTheCountForThisRun) {
    WriteFile(m_log, "");
    UnseenLogEntries unseen(m_log);
    unseen.Load();
    Log("a");
    EXPECT_EQ(unseen.Refresh(), 1);
    // A folder where the mark should be: it cannot be replaced.
    ASSERT_EQ(::unlink(LogSeenMarkPath(m_log).c_str()), 0);
    ASSERT_EQ(::mkdir(LogSeenMarkPath(m_log).c_str(), 0700), 0);
    EXPECT_FALSE(unseen.MarkSeen(unseen.End()));
    EXPECT_EQ(unseen.count(), 0);
    EXPECT_EQ(ReadFile(m_log), "a\r\n");
}

}  // namespace
}  // namespace fotoshuttle
