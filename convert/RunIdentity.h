#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fotoshuttle {

// Who made a leftover: the machine (with its process-ID space), the boot, and the process with
// its start time. Names and records that carry it let a later start tell a killed run of its
// own from everything else in a folder that other users, machines and running instances share.
struct RunIdentity {
    std::string machine;  // 16 hex digits
    std::string boot;     // 16 hex digits
    long pid = 0;
    unsigned long long started = 0;  // clock ticks after the boot

    // "<machine>-<boot>-<pid>-<started>"; Parse reads it back and refuses anything else.
    std::string Text() const;
    static std::optional<RunIdentity> Parse(std::string_view text);

    friend bool operator==(const RunIdentity&, const RunIdentity&) = default;
};

// This process's identity, read once.
const RunIdentity& ThisRun();

// The identity of a process of this machine that runs now; none when there is no such process.
std::optional<RunIdentity> RunOfProcess(long pid);

// Where a run's leftover lies: on a file system of this machine alone, or on one that other
// machines share (a network file system). Machines cloned from one image (virtual machines, SD
// cards) share the machine ID and the first process-ID space, so on a shared folder a run of
// "this machine" under another boot may be a clone's, running now.
enum class FolderReach { ThisMachine, Shared };

// True only when the run certainly has ended: it ran on this machine, and either no process of
// this boot has its ID and start time any more, or, for a leftover in a folder of this machine
// alone, the machine has booted since. A run of another machine, and on a shared folder a run
// of another boot, is never known to have ended.
bool HasEnded(const RunIdentity& run, FolderReach reach);

}  // namespace fotoshuttle
