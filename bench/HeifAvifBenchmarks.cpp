// Decoding HEIF and AVIF: the 12-megapixel photograph as HEIC and AVIF (made here with heif-enc
// and avifenc), the suites' pictures, and for AVIF both libraries side by side: libavif with
// dav1d, which the program uses, and libheif, which also reads AVIF (BM_AvifLibrary/...).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/PictureOperations.h"
#include "imaging/codecs/AvifCodec.h"
#include "imaging/codecs/HeifCodec.h"

namespace {

using fotoshuttle::BitmapHandle;
using fotoshuttle::CPictureOperations;
using fotoshuttle::DecodedPicture;

const std::string kCorpus = FOTOSHUTTLE_CORPUS_DIR;
const std::string kPhoto = kCorpus + "/photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg";

std::string ScratchFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/fotoshuttle-heif-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

// The photograph encoded by the tool once; empty when the tool is missing.
std::string EncodedPhoto(const std::string& extension) {
    const std::string path = ScratchFolder() + "/photo" + extension;
    if (!std::filesystem::exists(path)) {
        const std::string command =
            extension == ".heic"
                ? "heif-enc -q 85 '" + kPhoto + "' -o '" + path + "' >/dev/null"
                : "avifenc -s 6 --min 20 --max 30 '" + kPhoto + "' '" + path + "' >/dev/null";
        if (std::system(command.c_str()) != 0) {
            return {};
        }
    }
    return path;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void BM_Decode(benchmark::State& state, const std::string& extension) {
    const std::string path = EncodedPhoto(extension);
    CPictureOperations operations;
    for (auto _ : state) {
        BitmapHandle bitmap = operations.LoadPictureFile(path, {}).bitmap;
        if (!bitmap) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap->pixels.get());
    }
    state.counters["MP/s"] =
        benchmark::Counter(4032.0 * 3024 / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Decode, heic_12mp, std::string(".heic"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, avif_12mp, std::string(".avif"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using Decoder = DecodedPicture (*)(const std::uint8_t*, std::size_t,
                                   const fotoshuttle::BackgroundColor&);

// Every AVIF of the suites once an iteration (arg 0), or the 12-megapixel photograph (arg 1).
void BM_AvifLibrary(benchmark::State& state, Decoder decode) {
    std::vector<std::string> files;
    if (state.range(0) == 0) {
        for (const char* suite : {"avif-pillow", "avif-link-u"}) {
            for (const auto& entry : std::filesystem::directory_iterator(kCorpus + "/" + suite)) {
                if (entry.path().extension() == ".avif") {
                    files.push_back(ReadAll(entry.path().string()));
                }
            }
        }
    } else {
        files.push_back(ReadAll(EncodedPhoto(".avif")));
    }
    for (auto _ : state) {
        for (const std::string& file : files) {
            DecodedPicture picture =
                decode(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), {});
            benchmark::DoNotOptimize(picture.bitmap.get());
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK_CAPTURE(BM_AvifLibrary, libavif, fotoshuttle::DecodeAvif)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AvifLibrary, libheif, fotoshuttle::DecodeWithLibheif)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
