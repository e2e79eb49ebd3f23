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

// True only when the run certainly has ended: it ran on this machine, and either the machine
// has booted since or no process has its ID and start time any more. A run of another machine
// is never known to have ended.
bool HasEnded(const RunIdentity& run);

}  // namespace fotoshuttle
