// The memory the process may still take: read from this machine, bounded by the process's own
// limits, and read from the texts that other machines' kernels write (control groups v1, v2,
// containers).
#include "platform/AvailableMemory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace fotoshuttle {
namespace {

// One mebibyte, 1048576 bytes; the 256 MiB margin below is 268435456 bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The machine's whole memory, page count times page size; for example, 6000000 pages of 4096 bytes
// give 24576000000 bytes.
std::uint64_t PhysicalMemory() {
    return static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
           static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The whole status text, read through stream iterators; a file that cannot be opened yields an
// empty string, which KilobyteField finds nothing in.
std::string ProcessStatus() {
    std::ifstream file("/proc/self/status");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(AvailableMemory, IsSomeOfTheMachinesMemory) {
    const std::uint64_t available = AvailableMemoryBytes();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, PhysicalMemory());
}

// For each limit, the soft limit is set to what the process already holds plus 256 MiB, so
// AvailableMemoryBytes must report roughly those 256 MiB.
TEST(AvailableMemory, IsBoundedByTheProcesssAddressSpaceAndDataLimits) {
    struct Case {
        int resource;
        const char* held;  // what /proc/self/status calls what the limit counts
    };
    for (const Case c : {Case{RLIMIT_AS, "VmSize"}, Case{RLIMIT_DATA, "VmData"}}) {
        SCOPED_TRACE(c.held);
        rlimit before{};
        ASSERT_EQ(::getrlimit(c.resource, &before), 0);
        // KilobyteField returns bytes: VmSize 123456 kB reads as 126418944.
        const std::uint64_t held = KilobyteField(ProcessStatus(), c.held).value_or(0);
        ASSERT_GT(held, 0u);
        rlimit lowered = before;
        // For example, if VmSize holds 500 MiB, the soft limit becomes 756 MiB and about 256 MiB
        // remain.
        lowered.rlim_cur = held + 256 * kMiB;
        // The soft limit may not rise above the hard one, so with a hard cap below the new value
        // the test cannot run.
        if (before.rlim_max != RLIM_INFINITY && lowered.rlim_cur > before.rlim_max) {
            GTEST_SKIP() << "the hard limit is below what this test sets";
        }
        ASSERT_EQ(::setrlimit(c.resource, &lowered), 0);
        const std::uint64_t available = AvailableMemoryBytes();
        // The limit is restored before any check that could end the test, so neither the second
        // case nor later tests run under it.
        ASSERT_EQ(::setrlimit(c.resource, &before), 0);

        EXPECT_GT(available, 0u);
        // What the process holds may have grown a little between the two readings.
        EXPECT_LE(available, 256 * kMiB);
        // This leaves up to 56 MiB for growth between the status reading and the one
        // AvailableMemoryBytes takes.
        EXPECT_GE(available, 200 * kMiB);
    }
}

// A name must match the whole field: MemAvailableSoon, listed first, must not be read for
// MemAvailable. Values are kilobytes times 1024. A field without the kB unit or a missing field
// gives nullopt, and the tab-separated status form is read too.
TEST(AvailableMemory, ReadsKilobyteFieldsOfMeminfoAndStatus) {
    const std::string meminfo =
        "MemTotal:       24683612 kB\n"
        "MemFree:         1000000 kB\n"
        "MemAvailableSoon:      1 kB\n"
        "MemAvailable:   23848904 kB\n"
        "HugePages_Total:       0\n";
    // 23848904 kB is 24421277696 bytes.
    EXPECT_EQ(KilobyteField(meminfo, "MemAvailable"), 23848904ull * 1024);
    EXPECT_EQ(KilobyteField(meminfo, "MemTotal"), 24683612ull * 1024);
    EXPECT_EQ(KilobyteField(meminfo, "HugePages_Total"), std::nullopt) << "no unit";
    EXPECT_EQ(KilobyteField(meminfo, "SwapFree"), std::nullopt);
    EXPECT_EQ(KilobyteField("VmSize:\t  123456 kB\nVmData:\t    8000 kB\n", "VmData"),
              8000ull * 1024);
}

// From mountinfo and the process's group list, the folders are listed from the process's own group
// up to the mount point of the hierarchy, innermost first. cgroup2 folders are marked unified. A
// v1 memory hierarchy comes before the v2 one.
TEST(AvailableMemory, FindsTheProcesssMemoryGroupAndEveryGroupAboveIt) {
    using Folders = std::vector<std::pair<std::string, bool>>;
    struct Case {
        const char* what;
        const char* mountinfo;
        const char* groups;
        Folders folders;  // path, unified
    };
    // When a mount's root is the process's own group, only the mount point is left. A root of
    // /docker/abc does not contain /docker/abcdef, because paths are compared by whole components.
    // The octal escape \040 reads as a blank, and a trailing slash adds no level.
    const Case cases[] = {
        {"v2 as systemd mounts it",
         "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
         "rw,nsdelegate,memory_recursiveprot\n",
         "0::/user.slice/user-1000.slice/session-2.scope\n",
         {{"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope", true},
          {"/sys/fs/cgroup/user.slice/user-1000.slice", true},
          {"/sys/fs/cgroup/user.slice", true},
          {"/sys/fs/cgroup", true}}},
        {"v1's memory controller beside an empty v2 hierarchy",
         "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
         "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
         "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
         "9:name=systemd:/\n4:memory:/jobs/8e33\n1:cpu:/\n0::/\n",
         {{"/sys/fs/cgroup/memory/jobs/8e33", false},
          {"/sys/fs/cgroup/memory/jobs", false},
          {"/sys/fs/cgroup/memory", false},
          {"/sys/fs/cgroup/unified", true}}},
        {"v1 with controllers mounted together",
         "36 32 0:33 / /sys/fs/cgroup/memory,cpu rw - cgroup cgroup rw,cpu,memory\n",
         "4:cpu,memory:/a\n",
         {{"/sys/fs/cgroup/memory,cpu/a", false}, {"/sys/fs/cgroup/memory,cpu", false}}},
        {"a container that sees its own group mounted as the root",
         "812 800 0:26 /docker/abc /sys/fs/cgroup ro,nosuid master:4 - cgroup2 cgroup rw\n",
         "0::/docker/abc\n",
         {{"/sys/fs/cgroup", true}}},
        {"a mount of a part of the hierarchy the process is not in",
         "812 800 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup rw\n",
         "0::/docker/abcdef/inner\n",
         {}},
        {"a blank in the mount point",
         "50 22 0:40 / /mnt/my\\040groups rw - cgroup2 none rw\n",
         "0::/a/\n",
         {{"/mnt/my groups/a", true}, {"/mnt/my groups", true}}},
        {"no memory controller",
         "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         "1:cpu:/\n",
         {}},
        {"no control groups", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folders folders;
        // Each folder is copied into a pair of path and flag, so the whole list, in order,
        // compares in one EXPECT_EQ.
        for (const ControlGroupFolder& folder : MemoryControlGroupFolders(c.mountinfo, c.groups)) {
            folders.emplace_back(folder.path, folder.unified);
        }
        EXPECT_EQ(folders, c.folders);
    }
}

// Headroom is the limit minus usage, where usage is first reduced by inactive file cache, and
// neither subtraction goes below zero. For example, 1073741824 − 268435456 = 805306368. A usage
// above the limit gives 0. A limit of max, or a missing limit or usage, gives nullopt.
TEST(AvailableMemory, AGroupsLimitLeavesWhatItsUsageDoesNotTake) {
    // With v2 figures, a usage of 1000000000 minus inactive_file 400000000 is 600000000, which
    // leaves 400000000 under a limit of 1000000000.
    constexpr const char* kV2Stat = "anon 100000000\nfile 500000000\ninactive_file 400000000\n";
    // v1 writes the group's own figures and then those of its subtree.
    constexpr const char* kV1Stat =
        "cache 61067264\ninactive_file 1000\ntotal_cache 500000000\n"
        "total_inactive_file 400000000\n";
    struct Case {
        const char* what;
        const char* limit;
        const char* usage;
        const char* stat;
        std::optional<std::uint64_t> headroom;
    };
    // For v1, total_inactive_file (400000000) is used rather than the group's own inactive_file
    // (1000). In the case with more cache than usage, 300000000 − 400000000 stops at 0, so the
    // whole 1000000000 is headroom. The v1 no-limit figure is not read as no limit: its headroom
    // is the plain difference.
    const Case cases[] = {
        {"below the limit", "1073741824\n", "268435456\n", "", 805306368},
        {"beyond it", "268435456\n", "300000000\n", "", 0},
        {"no limit", "max\n", "268435456\n", "", std::nullopt},
        // v1 writes its largest page count for no limit: as good as none.
        {"v1's no limit", "9223372036854771712\n", "1835347968\n", "",
         9223372036854771712ull - 1835347968},
        {"v2 full of file cache", "1000000000\n", "1000000000\n", kV2Stat, 400000000},
        {"v1 full of file cache", "1000000000\n", "1000000000\n", kV1Stat, 400000000},
        {"more cache than usage", "1000000000\n", "300000000\n", kV2Stat, 1000000000},
        {"no files", "", "", "", std::nullopt},
        {"no usage", "1073741824\n", "", kV2Stat, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ControlGroupHeadroom(c.limit, c.usage, c.stat), c.headroom);
    }
}

}  // namespace
}  // namespace fotoshuttle
