#include "convert/EarlierRunLeftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "convert/ParkingJournal.h"
#include "convert/RunIdentity.h"
#include "convert/TemporaryNames.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderEntries.h"
#include "platform/NetworkFileSystem.h"

namespace fotoshuttle {
namespace {

bool IsOwnRegularFile(const struct stat* info) {
    return info != nullptr && S_ISREG(info->st_mode) && info->st_uid == ::geteuid();
}

bool IsOfEndedRun(const std::optional<RunIdentity>& run, FolderReach reach) {
    return run && *run != ThisRun() && HasEnded(*run, reach);
}

FolderReach ReachOf(const std::string& folder) {
    return IsOnNetworkFileSystem(folder) ? FolderReach::Shared : FolderReach::ThisMachine;
}

int RemoveTemporaries(const std::string& outputFolder) {
    const FolderReach reach = ReachOf(outputFolder);
    std::vector<std::string> leftovers;
    VisitFolderEntries(
        outputFolder, LinkHandling::DoNotFollow, [&](const char* name, const struct stat* info) {
            if (IsOwnRegularFile(info) && IsOfEndedRun(RunOfTemporary(name), reach)) {
                leftovers.emplace_back(name);
            }
        });
    int removed = 0;
    for (const std::string& name : leftovers) {
        removed += ::unlink((outputFolder + "/" + name).c_str()) == 0 ? 1 : 0;
    }
    return removed;
}

void RestoreFromJournal(const std::string& path, LeftoversCleared& cleared) {
    // Two instances starting at once: the one that holds the journal does the work.
    const FileDescriptor held(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!held.IsOpen() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    std::vector<ParkingRecord> stillTaken;
    for (ParkingRecord& record : ReadParkingJournal(path)) {
        // Recorded just before a parking that never happened, or given back already.
        if (!IsStillParked(record)) {
            continue;
        }
        if (GiveBack(record)) {
            ++cleared.namesRestored;
        } else {
            ++cleared.namesStillTaken;
            stillTaken.push_back(std::move(record));
        }
    }
    RewriteParkingJournal(path, stillTaken);
}

void RestoreParkedNames(const std::string& logPath, LeftoversCleared& cleared) {
    const std::size_t slash = logPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : logPath.substr(0, slash);
    const std::string prefix =
        (slash == std::string::npos ? logPath : logPath.substr(slash + 1)) + ".parked-";
    // The journals lie beside the log: a clone's can be among them when that folder is shared.
    const FolderReach reach = ReachOf(folder);
    std::vector<std::string> journals;
    VisitFolderEntries(folder, LinkHandling::DoNotFollow,
                       [&](const char* name, const struct stat* info) {
                           std::string_view entry(name);
                           if (!IsOwnRegularFile(info) || !entry.starts_with(prefix)) {
                               return;
                           }
                           entry.remove_prefix(prefix.size());
                           // What a rewrite cut short by the run's end left beside its journal.
                           const bool unfinished = entry.ends_with(kJournalRewriteSuffix);
                           if (unfinished) {
                               entry.remove_suffix(kJournalRewriteSuffix.size());
                           }
                           if (!IsOfEndedRun(RunIdentity::Parse(entry), reach)) {
                               return;
                           }
                           if (unfinished) {
                               (void)::unlink((folder + "/" + name).c_str());
                           } else {
                               journals.emplace_back(name);
                           }
                       });
    for (const std::string& journal : journals) {
        RestoreFromJournal(folder + "/" + journal, cleared);
    }
}

}  // namespace

LeftoversCleared ClearEarlierRunLeftovers(const std::string& outputFolder,
                                          const std::string& logPath) {
    LeftoversCleared cleared;
    if (!outputFolder.empty()) {
        cleared.temporariesRemoved = RemoveTemporaries(outputFolder);
    }
    if (!logPath.empty()) {
        RestoreParkedNames(logPath, cleared);
    }
    return cleared;
}

}  // namespace fotoshuttle
