#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fotoshuttle {

// The memory this process may still take, in bytes, as Linux tells it now: the least of
// - what the system has available without swapping (MemAvailable in /proc/meminfo);
// - what the limits of the process's memory control group, and of each group above it, leave
//   (cgroup v2: memory.max and memory.high less memory.current; v1: memory.limit_in_bytes less
//   memory.usage_in_bytes), the usage counted without the file cache the group would drop
//   first (inactive_file in memory.stat);
// - what the process's own limits leave (RLIMIT_AS less its address space, RLIMIT_DATA less
//   its data).
// What cannot be read limits nothing; without /proc/meminfo, the free physical memory counts.
std::uint64_t AvailableMemoryBytes();

// The readings behind it, apart from the files they come from.

// A "Name:   1234 kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<std::uint64_t> KilobyteField(std::string_view text, std::string_view name);

struct ControlGroupFolder {
    std::string path;
    bool unified = false;  // cgroup v2; otherwise v1's memory controller
};

// The memory control-group folders that hold the process, from its own group up to the root
// that is mounted, for v2 and for v1's memory controller, from the texts of
// /proc/self/mountinfo and /proc/self/cgroup.
std::vector<ControlGroupFolder> MemoryControlGroupFolders(std::string_view mountinfo,
                                                          std::string_view processGroups);

// What a group's limit leaves beside its usage (0 once the usage reaches it), from the texts
// of its limit, usage and memory.stat files; nothing when the group has no limit ("max") or the
// limit or usage is no number. A group that has written many files is full of their cache up to
// its limit: the part the kernel takes back first does not count as used.
std::optional<std::uint64_t> ControlGroupHeadroom(std::string_view limit, std::string_view usage,
                                                  std::string_view stat);

}  // namespace fotoshuttle
