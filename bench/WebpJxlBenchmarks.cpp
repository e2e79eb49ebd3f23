// Decoding WebP and JPEG XL: the 12-megapixel photograph encoded by the formats' own tools
// (cwebp, cjxl) the way cameras, phones and web pages write them, decoded through the loader
// as a batch does (file read, decode, colour, orientation).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/PictureOperations.h"

namespace {

using fotoshuttle::BitmapHandle;
using fotoshuttle::CPictureOperations;

const std::string kPhoto =
    std::string(FOTOSHUTTLE_CORPUS_DIR) + "/photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg";

struct Encoding {
    const char* name;
    const char* command;  // %s: the photograph, %s: the output
};

// 0 lossy WebP at quality 90, 1 lossless WebP, 2 lossy JPEG XL at distance 1 (about what
// cjxl writes by default), 3 the JPEG recompressed losslessly into JPEG XL.
constexpr Encoding kEncodings[] = {
    {"webp-lossy", "cwebp -quiet -q 90 '%s' -o '%s'"},
    {"webp-lossless", "cwebp -quiet -lossless -z 1 '%s' -o '%s'"},
    {"jxl-lossy", "cjxl --quiet --lossless_jpeg=0 -d 1 -e 7 '%s' '%s'"},
    {"jxl-from-jpeg", "cjxl --quiet --lossless_jpeg=1 '%s' '%s'"},
};

const std::string& EncodedPhoto(int index) {
    static std::string paths[4];
    if (paths[index].empty()) {
        char folder[] = "/tmp/fotoshuttle-bench-XXXXXX";
        const std::string made = ::mkdtemp(folder) != nullptr ? folder : "/tmp";
        const std::string path =
            made + "/" + kEncodings[index].name + (index < 2 ? ".webp" : ".jxl");
        char command[1024];
        std::snprintf(command, sizeof command, kEncodings[index].command, kPhoto.c_str(),
                      path.c_str());
        if (std::system(command) == 0) {
            paths[index] = path;
        }
    }
    return paths[index];
}

void BM_DecodeWebpJxl(benchmark::State& state) {
    const std::string& path = EncodedPhoto(static_cast<int>(state.range(0)));
    state.SetLabel(kEncodings[state.range(0)].name);
    if (path.empty()) {
        state.SkipWithError("cwebp or cjxl failed");
        return;
    }
    CPictureOperations operations;
    std::int64_t pixels = 0;
    for (auto _ : state) {
        BitmapHandle bitmap = operations.LoadPictureFile(path, {}).bitmap;
        if (!bitmap) {
            state.SkipWithError("decode failed");
            return;
        }
        pixels = static_cast<std::int64_t>(bitmap->width) * bitmap->height;
        benchmark::DoNotOptimize(bitmap->pixels.get());
    }
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(pixels) / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeWebpJxl)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
