/*
 * Builds a run's identity from a hashed machine key that includes its PID namespace, a hashed boot
 * ID, the process ID and its start time read from /proc. It writes the identity as text and reads
 * it back strictly. ThisRun computes this process's identity once. HasEnded compares a recorded
 * identity with it and, within one boot, reads /proc again to see whether that same process still
 * exists.
 */
#include "convert/RunIdentity.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace fotoshuttle {
namespace {

constexpr std::size_t kKeyDigits = 16;

std::string ReadWholeFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, which callers treat as absent.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Short and stable; the identities only have to differ, not to be secret.
std::string HashKey(std::string_view text) {
    // Each byte is xored into the 64-bit value, which is then multiplied. The result is written as
    // exactly 16 lower-case hex digits, the form IsHexKey accepts.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char digits[kKeyDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string MachineKey() {
    // Tried in order: the machine ID, its D-Bus copy, then the host name. Passing size - 1 to
    // gethostname leaves the zeroed last byte as a terminator.
    std::string machine = Trimmed(ReadWholeFile("/etc/machine-id"));
    if (machine.empty()) {
        machine = Trimmed(ReadWholeFile("/var/lib/dbus/machine-id"));
    }
    if (machine.empty()) {
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) == 0) {
            machine = host.data();
        }
    }
    // Process IDs are only comparable within one PID namespace (containers share a machine ID).
    std::array<char, 64> pidSpace{};
    const ssize_t length = ::readlink("/proc/self/ns/pid", pidSpace.data(), pidSpace.size() - 1);
    if (length > 0) {
        machine += '\n';
        machine.append(pidSpace.data(), static_cast<std::size_t>(length));
    }
    return HashKey(machine);
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after the boot.
std::optional<unsigned long long> StartTimeOf(long pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' ends the command name, which may itself hold spaces or ')'. The state after it
    // is field 3, so reading up to index 22 leaves field 22 in field.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    unsigned long long started = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), started);
    if (error != std::errc{} || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return started;
}

bool IsHexKey(std::string_view text) {
    return text.size() == kKeyDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

template <typename Number>
bool ParseDecimal(std::string_view text, Number& number) {
    // Leading zeros and more than 20 digits are refused, so each number has a single spelling and
    // Text of a parsed identity gives back the same text.
    if (text.empty() || text.size() > 20 || (text.front() == '0' && text.size() > 1)) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string RunIdentity::Text() const {
    return machine + "-" + boot + "-" + std::to_string(pid) + "-" + std::to_string(started);
}

std::optional<RunIdentity> RunIdentity::Parse(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dash = text.find('-', start);
        // With no further dash, the rest of the text is taken. "a-b-1-2" gives four parts; a
        // negative pid adds an extra part and is refused.
        parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) {
            break;
        }
        start = dash + 1;
    }
    RunIdentity run;
    if (parts.size() != 4 || !IsHexKey(parts[0]) || !IsHexKey(parts[1]) ||
        !ParseDecimal(parts[2], run.pid) || run.pid <= 0 || !ParseDecimal(parts[3], run.started)) {
        return std::nullopt;
    }
    run.machine = parts[0];
    run.boot = parts[1];
    return run;
}

std::optional<RunIdentity> RunOfProcess(long pid) {
    // Machine and boot are read once per process. The start time is read on every call, because
    // pid may name any process.
    static const std::string machine = MachineKey();
    static const std::string bootId = Trimmed(ReadWholeFile("/proc/sys/kernel/random/boot_id"));
    static const std::string boot = HashKey(bootId);
    const std::optional<unsigned long long> started = StartTimeOf(pid);
    // With no boot ID, or no stat entry for pid, there is no identity.
    if (bootId.empty() || !started) {
        return std::nullopt;
    }
    return RunIdentity{machine, boot, pid, *started};
}

const RunIdentity& ThisRun() {
    // Without /proc nothing can be told about other runs: an empty boot makes HasEnded refuse.
    static const RunIdentity run = RunOfProcess(static_cast<long>(::getpid()))
                                       .value_or(RunIdentity{MachineKey(), {}, ::getpid(), 0});
    return run;
}

bool HasEnded(const RunIdentity& run, FolderReach reach) {
    const RunIdentity& self = ThisRun();
    if (self.boot.empty() || run.machine != self.machine) {
        return false;
    }
    if (run.boot != self.boot) {
        // On the same machine but another boot, a folder of this machine alone means the run came
        // before a reboot and is over. On a shared folder it may be a clone's run, so it is not
        // taken as ended.
        return reach == FolderReach::ThisMachine;
    }
    if (run == self) {
        return false;
    }
    // A process that cannot be seen is gone: our own processes are always visible to us.
    const std::optional<unsigned long long> started = StartTimeOf(run.pid);
    // A pid now held by a process with another start time is a different process, so the recorded
    // run has ended.
    return !started || *started != run.started;
}

}  // namespace fotoshuttle
