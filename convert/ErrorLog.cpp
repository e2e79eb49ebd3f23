#include "convert/ErrorLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/ExclusiveFile.h"
#include "platform/FileDescriptor.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessInfo.h"

namespace fotoshuttle {
namespace {

void SleepFor(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
}

}  // namespace

std::string GetLogFilePath() {
    return ExecutableFolder() + "/" + std::string(kLogFileName);
}

bool AppendLog(const std::string& logPath, std::string_view entry) {
    return AppendLog(logPath, entry, SleepFor);
}

bool AppendLog(const std::string& logPath, std::string_view entry, const RetryWait& wait) {
    LogAppend result = TryAppendLog(logPath, entry);
    if (result == LogAppend::Unavailable) {
        wait(kLogRetryDelay);
        result = TryAppendLog(logPath, entry);
    }
    if (result == LogAppend::Unavailable) {
        ShowMessageBox(std::string(kLogUnavailableMessage));
    }
    return result == LogAppend::Appended;
}

LogAppend TryAppendLog(const std::string& logPath, std::string_view entry) {
    FileDescriptor log = OpenExistingExclusively(logPath, O_WRONLY);
    if (!log.IsOpen()) {
        return LogAppend::Unavailable;
    }
    const off_t earlierEnd = ::lseek(log.get(), 0, SEEK_END);
    bool appended = earlierEnd >= 0 && WriteAll(log.get(), entry);
    // A full disk may have let part of the entry through; keep the log a list of whole entries.
    if (!appended && earlierEnd >= 0 && ::ftruncate(log.get(), earlierEnd) != 0) {
        // Nothing more can be done for this entry; the caller carries on.
    }
    return log.Close() && appended ? LogAppend::Appended : LogAppend::WriteFailed;
}

}  // namespace fotoshuttle
