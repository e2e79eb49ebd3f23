#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ReachedEntry.h"
#include "convert/RunIdentity.h"
#include "platform/FileDescriptor.h"

namespace fotoshuttle {

// One source set aside under its parked name: the file is known by its device and inode, which
// the rename keeps, so a file that merely has that name later is never taken for it. Original
// and parked are names in folder, or paths in one of its subfolders ("a/x.jpg", "a/x$$$jpg"),
// which is reached from folder without passing a link (ReachEntry).
struct ParkingRecord {
    std::string folder;
    std::string original;
    std::string parked;
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const ParkingRecord&, const ParkingRecord&) = default;
};

// The journal of one run beside the error log: "<log>.parked-<run>".
std::string ParkingJournalPath(const std::string& logPath, const RunIdentity& run);

// Beside a journal while it is rewritten.
inline constexpr std::string_view kJournalRewriteSuffix = ".next";

// The records a journal holds; a last line cut short by a crash is left out.
std::vector<ParkingRecord> ReadParkingJournal(const std::string& path);

// Replaces the journal's contents with records, through a new file renamed over it, so a crash
// leaves either the old journal or the new one; with no records the journal is deleted.
bool RewriteParkingJournal(const std::string& path, const std::vector<ParkingRecord>& records);

// True when the file of the record still stands under its parked name.
bool IsStillParked(const ParkingRecord& record);

// Renames the file of the record back to its original name, when it still stands under its
// parked name and the original name is free. False when it did not go back.
bool GiveBack(const ParkingRecord& record);

// The same where the caller holds the parked name's folder: parked is the parked name as the
// caller reaches it (ReachEntry of record.parked, or the folder it was parked in, held open).
bool IsStillParked(const ParkingRecord& record, const ReachedEntry& parked);
bool GiveBack(const ParkingRecord& record, const ReachedEntry& parked);

// This run's notes of the sources it parks, each written before its parking, so the names a
// killed run left parked can be given back at the next start (EarlierRunLeftovers).
class ParkingJournal {
  public:
    explicit ParkingJournal(std::string logPath);

    // Notes that folder/original is about to become folder/parked, and returns the note. None
    // when it could not be noted (or the file is gone): it must not be parked then.
    // originalPath: where the caller reaches the original now (ReachedEntry::path); by default
    // it is reached from folder anew.
    std::optional<ParkingRecord> Record(const std::string& folder, const std::string& original,
                                        const std::string& parked,
                                        const std::string& originalPath = {});

    // After the batch gave its names back: gives back what earlier batches of this run left
    // parked where the name is free now, and keeps only what is still parked (an original name
    // taken meanwhile); the journal is deleted when nothing is.
    void Settle();

  private:
    std::string m_path;
    FileDescriptor m_file;
};

}  // namespace fotoshuttle
