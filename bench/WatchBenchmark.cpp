// How fast a change reaches the watcher, what the snapshot comparison used on network shares
// costs at each time-out, and what watching a folder tree costs in time and memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ChangeNotification.h"
#include "platform/FolderSnapshot.h"

namespace {

using namespace fotoshuttle;

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fotoshuttle-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

void Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

// From creating a file to the return of the wait that sees it (the burst window included).
void BM_CreateToWake(benchmark::State& state) {
    ScratchFolder folder;
    auto notification = ChangeNotification::Arm(folder.path());
    if (!notification) {
        state.SkipWithError("cannot watch");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        Touch(folder.path() + "/f" + std::to_string(n++));
        if (notification->Wait(10000) != WaitResult::Changed) {
            state.SkipWithError("no wake-up");
            return;
        }
    }
}
BENCHMARK(BM_CreateToWake)->Unit(benchmark::kMillisecond);

// The look at the path after each wake-up, whether it still leads to the watched folder.
void BM_RearmOnTheSameFolder(benchmark::State& state) {
    ScratchFolder folder;
    auto notification = ChangeNotification::Arm(folder.path());
    if (!notification) {
        state.SkipWithError("cannot watch");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(notification->Rearm());
    }
}
BENCHMARK(BM_RearmOnTheSameFolder)->Unit(benchmark::kMicrosecond);

// One snapshot and comparison, as done at each time-out on a share.
void BM_SnapshotCompare(benchmark::State& state) {
    ScratchFolder folder;
    for (int i = 0; i < state.range(0); ++i) {
        Touch(folder.path() + "/picture" + std::to_string(i) + ".jpg");
    }
    std::optional<FolderSnapshot> previous = FolderSnapshot::Take(folder.path());
    for (auto _ : state) {
        std::optional<FolderSnapshot> now = FolderSnapshot::Take(folder.path());
        benchmark::DoNotOptimize(now && now->HasNewOrChangedEntries(*previous));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SnapshotCompare)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A tree of count folders, ten to a folder, with files files in each of the deepest.
void MakeTree(const std::string& top, int count, int files) {
    std::error_code error;
    for (int i = 0; i < count; ++i) {
        const std::string leaf = top + "/a" + std::to_string(i / 100) + "/b" +
                                 std::to_string(i / 10) + "/c" + std::to_string(i);
        std::filesystem::create_directories(leaf, error);
        for (int file = 0; file < files; ++file) {
            Touch(leaf + "/picture" + std::to_string(file) + ".jpg");
        }
    }
}

// Arming on a tree: every folder walked and watched. Counts the heap the notification keeps
// per watched folder (the kernel's own cost per watch comes on top).
void BM_ArmTree(benchmark::State& state) {
    ScratchFolder folder;
    MakeTree(folder.path(), static_cast<int>(state.range(0)), 0);
    double heapPerFolder = 0;
    double folders = 0;
    for (auto _ : state) {
        const std::size_t before = ::mallinfo2().uordblks;
        auto notification =
            ChangeNotification::Arm(folder.path(), ChangeDetection::Automatic, WatchScope::Tree);
        if (!notification) {
            state.SkipWithError("cannot watch");
            return;
        }
        const std::size_t after = ::mallinfo2().uordblks;
        folders = static_cast<double>(notification->WatchedFolderCount());
        heapPerFolder = static_cast<double>(after - before) / folders;
    }
    state.counters["folders"] = folders;
    state.counters["heap_bytes_per_folder"] = heapPerFolder;
}
BENCHMARK(BM_ArmTree)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// One tree snapshot and comparison, as done at each time-out once the watches ran out.
void BM_TreeSnapshotCompare(benchmark::State& state) {
    ScratchFolder folder;
    MakeTree(folder.path(), static_cast<int>(state.range(0)), 10);
    std::optional<FolderSnapshot> previous = FolderSnapshot::TakeTree(folder.path(), {});
    if (!previous) {
        state.SkipWithError("cannot list");
        return;
    }
    for (auto _ : state) {
        std::optional<FolderSnapshot> now = FolderSnapshot::TakeTree(folder.path(), {});
        benchmark::DoNotOptimize(now && now->HasNewOrChangedEntries(*previous));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(previous->size()));
}
BENCHMARK(BM_TreeSnapshotCompare)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
