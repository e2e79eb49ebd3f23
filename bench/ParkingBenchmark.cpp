// What the parking journal adds to setting sources aside: a batch's parkings and restorations
// of N files with the journal (noted before each parking, settled at the end) against the bare
// renames. The difference per file is what each kept picture of a batch pays for it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BatchFolders.h"
#include "convert/ParkingJournal.h"
#include "convert/PictureNames.h"
#include "convert/SourceFileOperations.h"

namespace fotoshuttle {
namespace {

constexpr int kFiles = 64;

void BM_ParkAndRestore(benchmark::State& state) {
    const bool journal = state.range(0) != 0;
    BatchFolders folders;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        names.push_back("picture" + std::to_string(i) + ".jpg");
        std::fclose(std::fopen((folders.in + "/" + names.back()).c_str(), "w"));
    }
    for (auto _ : state) {
        ParkingJournal parking(folders.log);
        for (const std::string& name : names) {
            const std::string parked = ParkedEntryName(name);
            if (journal && !parking.Record(folders.in, name, parked)) {
                state.SkipWithError("the journal could not be written");
                return;
            }
            MoveWithoutReplacing(folders.in + "/" + name, folders.in + "/" + parked);
        }
        for (const std::string& name : names) {
            MoveWithoutReplacing(folders.in + "/" + ParkedEntryName(name), folders.in + "/" + name);
        }
        if (journal) {
            parking.Settle();
        }
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParkAndRestore)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace fotoshuttle

BENCHMARK_MAIN();
