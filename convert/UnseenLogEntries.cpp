#include "convert/UnseenLogEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace fotoshuttle {
namespace {

struct LogFileState {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

bool StateOf(const std::string& path, LogFileState& state) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    state = {static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size)};
    return true;
}

// Line feeds between from and to; -1 if the log could not be read.
int CountLineFeeds(const std::string& path, std::uint64_t from, std::uint64_t to) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::array<char, 65536> buffer{};
    int lines = 0;
    std::uint64_t at = from;
    while (at < to) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
        ssize_t got = ::pread(fd, buffer.data(), wanted, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // cut back meanwhile: the next look starts over
        }
        lines += static_cast<int>(std::count(buffer.data(), buffer.data() + got, '\n'));
        at += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return lines;
}

}  // namespace

std::string LogSeenMarkPath(const std::string& logPath) {
    return logPath + ".seen";
}

UnseenLogEntries::UnseenLogEntries(std::string logPath) : m_logPath(std::move(logPath)) {}

void UnseenLogEntries::Load() {
    LogFileState log;
    const bool logThere = StateOf(m_logPath, log);
    unsigned long long inode = 0;
    unsigned long long seenTo = 0;
    bool marked = false;
    if (FILE* mark = std::fopen(LogSeenMarkPath(m_logPath).c_str(), "re")) {
        marked = std::fscanf(mark, "%llu %llu", &inode, &seenTo) == 2;
        std::fclose(mark);
    }
    if (marked) {
        m_inode = inode;
        m_seenTo = seenTo;
    } else {
        m_inode = log.inode;
        m_seenTo = log.size;
        if (logThere) {
            WriteMark();
        }
    }
    m_countedTo = m_seenTo;
    m_count = 0;
    Refresh();
}

int UnseenLogEntries::Refresh() {
    LogFileState log;
    if (!StateOf(m_logPath, log)) {
        return m_count;  // a missing log keeps what was counted; conversions refuse to run
    }
    if (log.inode != m_inode) {
        // Another file under the log's name: everything in it is new.
        m_inode = log.inode;
        m_seenTo = 0;
        m_countedTo = 0;
        m_count = 0;
    } else if (log.size < m_countedTo) {
        // Cut back (a failed write is undone, or the user emptied it): count again.
        m_seenTo = std::min(m_seenTo, log.size);
        m_countedTo = m_seenTo;
        m_count = 0;
    }
    if (log.size > m_countedTo) {
        int added = CountLineFeeds(m_logPath, m_countedTo, log.size);
        if (added >= 0) {
            m_count += added;
            m_countedTo = log.size;
        }
    }
    return m_count;
}

LogEnd UnseenLogEntries::End() const {
    LogFileState log;
    if (!StateOf(m_logPath, log)) {
        return {m_inode, m_countedTo};
    }
    return {log.inode, log.size};
}

bool UnseenLogEntries::MarkSeen(const LogEnd& upTo) {
    // Two openings that end in the other order: the later view of the log counts.
    if (upTo.inode == m_inode && upTo.size <= m_seenTo) {
        Refresh();
        return true;
    }
    m_inode = upTo.inode;
    m_seenTo = upTo.size;
    m_countedTo = m_seenTo;
    m_count = 0;
    const bool written = WriteMark();
    Refresh();
    return written;
}

bool UnseenLogEntries::WriteMark() const {
    // Written aside and renamed over the mark, so a mark is always whole.
    const std::string mark = LogSeenMarkPath(m_logPath);
    const std::string aside = mark + ".new";
    FILE* file = std::fopen(aside.c_str(), "we");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fprintf(file, "%llu %llu\n", static_cast<unsigned long long>(m_inode),
                                      static_cast<unsigned long long>(m_seenTo)) > 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(aside.c_str(), mark.c_str()) != 0) {
        std::remove(aside.c_str());
        return false;
    }
    return true;
}

}  // namespace fotoshuttle
