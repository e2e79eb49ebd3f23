#pragma once

#include <cstdint>
#include <string>

namespace fotoshuttle {

// Where the user stopped reading the error log, kept in a small file beside it: the log file's
// inode and its length when the user last opened it. The log itself is never touched here.
std::string LogSeenMarkPath(const std::string& logPath);

// Where the log ends at one moment: the file under its name and its length.
struct LogEnd {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

// The log entries written since the user last opened the log. Entries end in a line feed; the
// log only grows between two looks, so each look reads only what was added since the one
// before. A log replaced by another file counts from its start, one cut back from the mark.
class UnseenLogEntries {
  public:
    explicit UnseenLogEntries(std::string logPath);

    // Reads the mark. Without one (the first start with this log) the log as it stands counts
    // as seen, and the mark is written so later starts count from there.
    void Load();
    // Counts what was added to the log since the last look; the number of unseen entries.
    int Refresh();
    // Where the log ends now (what was counted so far, while it is missing).
    LogEnd End() const;
    // The log up to upTo has been seen; what was written after it is still unseen. A mark
    // further on than upTo stays. False when the mark could not be written: the count
    // follows upTo for this run all the same.
    bool MarkSeen(const LogEnd& upTo);

    int count() const { return m_count; }
    const std::string& logPath() const { return m_logPath; }

  private:
    bool WriteMark() const;

    std::string m_logPath;
    std::uint64_t m_inode = 0;
    std::uint64_t m_seenTo = 0;
    std::uint64_t m_countedTo = 0;
    int m_count = 0;
};

}  // namespace fotoshuttle
