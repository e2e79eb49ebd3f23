#include "platform/AvailableMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace fotoshuttle {
namespace {

constexpr std::string_view kBlanks = " \t\n";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::optional<std::uint64_t> UnsignedNumber(std::string_view text) {
    text = Trimmed(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// mountinfo writes a blank, tab, newline or backslash in a path as an octal escape ("\040").
std::string Unescaped(std::string_view path) {
    const auto IsOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string plain;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && i + 3 < path.size() && IsOctal(path[i + 1]) &&
            IsOctal(path[i + 2]) && IsOctal(path[i + 3])) {
            plain += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 +
                                       (path[i + 3] - '0'));
            i += 3;
        } else {
            plain += path[i];
        }
    }
    return plain;
}

bool ListHas(std::string_view list, std::string_view item) {
    const std::vector<std::string_view> items = Split(list, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The process's path in the v2 hierarchy ("0::/path") or in the v1 hierarchy that holds the
// memory controller ("4:memory:/path").
std::optional<std::string_view> ProcessGroupPath(std::string_view processGroups, bool unified) {
    for (std::string_view line : Split(processGroups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool matches =
            unified ? id == "0" && controllers.empty() : ListHas(controllers, "memory");
        if (matches) {
            return line.substr(second + 1);
        }
    }
    return std::nullopt;
}

// A "name value" line of a group's memory.stat.
std::optional<std::uint64_t> StatField(std::string_view stat, std::string_view name) {
    for (std::string_view line : Split(stat, '\n')) {
        if (line.starts_with(name) && line.substr(name.size(), 1) == " ") {
            return UnsignedNumber(line.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Nothing where the files are missing: not a group of this kind, or the root, which has no
// limit.
std::optional<std::uint64_t> ReadHeadroom(const std::string& folder, const char* limitName,
                                          const char* usageName) {
    return ControlGroupHeadroom(ReadSmallFile(folder + "/" + limitName),
                                ReadSmallFile(folder + "/" + usageName),
                                ReadSmallFile(folder + "/memory.stat"));
}

std::optional<std::uint64_t> ControlGroupsHeadroom() {
    std::optional<std::uint64_t> least;
    const auto Note = [&least](std::optional<std::uint64_t> headroom) {
        if (headroom && (!least || *headroom < *least)) {
            least = headroom;
        }
    };
    for (const ControlGroupFolder& folder : MemoryControlGroupFolders(
             ReadSmallFile("/proc/self/mountinfo"), ReadSmallFile("/proc/self/cgroup"))) {
        if (folder.unified) {
            // Beyond memory.high the group is throttled and reclaimed hard: as good as full.
            Note(ReadHeadroom(folder.path, "memory.max", "memory.current"));
            Note(ReadHeadroom(folder.path, "memory.high", "memory.current"));
        } else {
            Note(ReadHeadroom(folder.path, "memory.limit_in_bytes", "memory.usage_in_bytes"));
        }
    }
    return least;
}

// What a resource limit leaves beside what the process already holds of it.
std::optional<std::uint64_t> ResourceHeadroom(int resource, std::string_view status,
                                              std::string_view held) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    const std::uint64_t used = KilobyteField(status, held).value_or(0);
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

std::uint64_t FreePhysicalMemory() {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
}

}  // namespace

std::optional<std::uint64_t> KilobyteField(std::string_view text, std::string_view name) {
    for (std::string_view line : Split(text, '\n')) {
        if (!line.starts_with(name) || line.substr(name.size(), 1) != ":") {
            continue;
        }
        std::string_view value = Trimmed(line.substr(name.size() + 1));
        if (!value.ends_with("kB")) {
            return std::nullopt;
        }
        value.remove_suffix(2);
        const std::optional<std::uint64_t> kilobytes = UnsignedNumber(value);
        if (!kilobytes) {
            return std::nullopt;
        }
        return *kilobytes * 1024;
    }
    return std::nullopt;
}

std::vector<ControlGroupFolder> MemoryControlGroupFolders(std::string_view mountinfo,
                                                          std::string_view processGroups) {
    std::vector<ControlGroupFolder> folders;
    for (std::string_view line : Split(mountinfo, '\n')) {
        // id parent major:minor root mount-point options [optional fields] - type source options
        const std::vector<std::string_view> fields = Split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || std::distance(dash, fields.end()) < 4) {
            continue;
        }
        const std::string_view type = dash[1];
        const bool unified = type == "cgroup2";
        if (!unified && !(type == "cgroup" && ListHas(dash[3], "memory"))) {
            continue;
        }
        const std::optional<std::string_view> groupPath = ProcessGroupPath(processGroups, unified);
        if (!groupPath) {
            continue;
        }
        // The mount shows the hierarchy from its root on; the process's group lies below it
        // unless the process belongs to a part of the hierarchy that is not mounted here.
        const std::string root = Unescaped(fields[3]);
        std::string below(*groupPath);
        if (root != "/") {
            if (below != root && !below.starts_with(root + "/")) {
                continue;
            }
            below.erase(0, root.size());
        }
        while (below.ends_with('/')) {
            below.pop_back();
        }
        const std::string mountPoint = Unescaped(fields[4]);
        for (;;) {
            folders.push_back({mountPoint + below, unified});
            if (below.empty()) {
                break;
            }
            below.erase(below.rfind('/'));
        }
    }
    return folders;
}

std::optional<std::uint64_t> ControlGroupHeadroom(std::string_view limit, std::string_view usage,
                                                  std::string_view stat) {
    const std::optional<std::uint64_t> limitBytes = UnsignedNumber(limit);
    std::optional<std::uint64_t> usageBytes = UnsignedNumber(usage);
    if (!limitBytes || !usageBytes) {
        return std::nullopt;
    }
    // v1 counts the usage of the groups below too, which its total_ fields add up; v2 has only
    // the one field, over the whole subtree.
    std::optional<std::uint64_t> inactiveFile = StatField(stat, "total_inactive_file");
    if (!inactiveFile) {
        inactiveFile = StatField(stat, "inactive_file");
    }
    *usageBytes -= std::min(*usageBytes, inactiveFile.value_or(0));
    return *limitBytes > *usageBytes ? *limitBytes - *usageBytes : 0;
}

std::uint64_t AvailableMemoryBytes() {
    std::uint64_t available = KilobyteField(ReadSmallFile("/proc/meminfo"), "MemAvailable")
                                  .value_or(FreePhysicalMemory());
    const std::string status = ReadSmallFile("/proc/self/status");
    for (const std::optional<std::uint64_t> headroom :
         {ControlGroupsHeadroom(), ResourceHeadroom(RLIMIT_AS, status, "VmSize"),
          ResourceHeadroom(RLIMIT_DATA, status, "VmData")}) {
        if (headroom) {
            available = std::min(available, *headroom);
        }
    }
    return available;
}

}  // namespace fotoshuttle
