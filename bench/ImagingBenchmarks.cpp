// Decode, encode and resample throughput on photo-sized pictures. Decode and encode report
// source megapixels per second, resampling output megapixels per second.
//
// With --pictures A,B,... --output FORMAT [--resize WxH] it also times each step of
// converting those very files, one picture at a time (BM_Picture{Decode,Resize,Encode}/NAME):
// the codecs' own times that bench/compare adds up for its limit column.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/EncoderThreads.h"
#include "imaging/PictureDecoder.h"
#include "imaging/PictureHeader.h"
#include "imaging/PictureOperations.h"

namespace {

using fotoshuttle::Bitmap;
using fotoshuttle::BitmapHandle;
using fotoshuttle::CPictureOperations;

const std::string kPhoto =
    std::string(FOTOSHUTTLE_CORPUS_DIR) + "/photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg";

std::string ScratchFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/fotoshuttle-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

// The 12-megapixel photograph (4032 x 3024), decoded once.
const Bitmap& Photo() {
    static const BitmapHandle photo = CPictureOperations().LoadPictureFile(kPhoto, {}).bitmap;
    return *photo;
}

using SaveRoutine = int (CPictureOperations::*)(const std::string&, const Bitmap*);

struct Format {
    const char* extension;
    SaveRoutine save;
};

constexpr Format kFormats[] = {
    {".bmp", &CPictureOperations::SaveAsBmp},  {".png", &CPictureOperations::SaveAsPng},
    {".jpg", &CPictureOperations::SaveAsJpeg}, {".gif", &CPictureOperations::SaveAsGif},
    {".tif", &CPictureOperations::SaveAsTiff}, {".avif", &CPictureOperations::SaveAsAvif},
    {".webp", &CPictureOperations::SaveAsWebp},
};

// The photograph written once in each format, as the decoder's input.
const std::string& EncodedPhoto(int format) {
    static std::string paths[5];
    if (paths[format].empty()) {
        paths[format] = ScratchFolder() + "/photo" + kFormats[format].extension;
        CPictureOperations operations;
        (operations.*kFormats[format].save)(paths[format], &Photo());
    }
    return paths[format];
}

void SetMegapixelRate(benchmark::State& state, std::int64_t pixelsPerIteration) {
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(pixelsPerIteration) / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state) {
    const std::string& path =
        state.range(0) == 5 ? kPhoto : EncodedPhoto(static_cast<int>(state.range(0)));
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
    SetMegapixelRate(state, pixels);
}
// 0 bmp, 1 png, 2 jpeg (baseline, our own), 3 gif, 4 tiff, 5 the progressive original.
BENCHMARK(BM_Decode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Refusing a file whose header declares far more picture than its data holds, as a hot
// folder meets it at every batch: 0 the RLE BMP of 16384 x 9856 pixels without pixel data,
// 1 the JPEG of 11018 x 18761 pixels with a few bytes of scan data (fuzz/regressions).
void BM_RefuseDeclaredButMissing(benchmark::State& state) {
    static const char* const kFiles[] = {
        "load_bmp/rle4-16384x9856-without-pixel-data.bmp",
        "load_jpeg/grey-11018x18761-few-scan-bytes.jpg",
    };
    const std::string path =
        std::string(FOTOSHUTTLE_SOURCE_DIR) + "/fuzz/regressions/" + kFiles[state.range(0)];
    CPictureOperations operations;
    for (auto _ : state) {
        const fotoshuttle::LoadResult result = operations.LoadPictureFile(path, {});
        if (result.bitmap || result.status == fotoshuttle::LoadStatus::FileUnreadable) {
            state.SkipWithError("the file was not refused for its data");
            return;
        }
        benchmark::DoNotOptimize(result.status);
    }
}
BENCHMARK(BM_RefuseDeclaredButMissing)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// What a batch reads of a picture's header before it lets a second picture join: dimensions and
// whether it is turned by a quarter. 0 a phone photo with EXIF orientation 6, 1 the photograph
// as our PNG, 2 the same picture as ImageMagick writes it, in hundreds of chunks.
void BM_ReadPictureHeader(benchmark::State& state) {
    std::string path;
    if (state.range(0) == 0) {
        path = std::string(FOTOSHUTTLE_CORPUS_DIR) + "/jpeg-exif-orientation/Portrait_6.jpg";
    } else if (state.range(0) == 1) {
        path = EncodedPhoto(1);
    } else {
        path = ScratchFolder() + "/photo-in-small-chunks.png";
        if (::access(path.c_str(), F_OK) != 0 &&
            std::system(("convert " + EncodedPhoto(1) + " " + path).c_str()) != 0) {
            state.SkipWithError("ImageMagick could not write the PNG");
            return;
        }
    }
    for (auto _ : state) {
        const auto header = fotoshuttle::ReadPictureHeader(path);
        if (!header || !header->dimensions) {
            state.SkipWithError("no header");
            return;
        }
        benchmark::DoNotOptimize(header->dimensions->quarterTurn);
    }
}
BENCHMARK(BM_ReadPictureHeader)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_Encode(benchmark::State& state) {
    const Format& format = kFormats[state.range(0)];
    const std::string path = ScratchFolder() + "/encoded" + format.extension;
    CPictureOperations operations;
    for (auto _ : state) {
        if ((operations.*format.save)(path, &Photo()) != 1) {
            state.SkipWithError("save failed");
            return;
        }
    }
    SetMegapixelRate(state, static_cast<std::int64_t>(Photo().width) * Photo().height);
}
// Each save includes writing the file, fsync and the rename (in the system's /tmp).
BENCHMARK(BM_Encode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The PNG save with its compression in one band, and in two on two threads, as a batch saves
// on a machine of one processor and of more.
void BM_EncodePngInBands(benchmark::State& state) {
    const std::string path = ScratchFolder() + "/banded.png";
    const fotoshuttle::EncoderThreads threads(static_cast<int>(state.range(0)));
    CPictureOperations operations;
    for (auto _ : state) {
        if (operations.SaveAsPng(path, &Photo()) != 1) {
            state.SkipWithError("save failed");
            return;
        }
    }
    SetMegapixelRate(state, static_cast<std::int64_t>(Photo().width) * Photo().height);
}
BENCHMARK(BM_EncodePngInBands)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resize(benchmark::State& state) {
    BitmapHandle source = fotoshuttle::CreateBitmap(4000, 3000, 24);
    for (std::size_t i = 0; i < source->PixelBytes(); ++i) {
        source->pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    }
    const int newWidth = static_cast<int>(state.range(0));
    const int newHeight = static_cast<int>(state.range(1));
    CPictureOperations operations;
    for (auto _ : state) {
        BitmapHandle result = operations.ResizeBitmap(source.get(), newWidth, newHeight);
        benchmark::DoNotOptimize(result->pixels.get());
    }
    SetMegapixelRate(state, static_cast<std::int64_t>(newWidth) * newHeight);
}
BENCHMARK(BM_Resize)
    ->Args({800, 600})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One conversion as bench/compare's pairs ask for it: the output format and the size, if any.
struct PictureSteps {
    const Format* format = nullptr;
    int width = 0;
    int height = 0;
};

void BM_PictureDecode(benchmark::State& state, const std::string& path) {
    CPictureOperations operations;
    for (auto _ : state) {
        BitmapHandle bitmap = operations.LoadPictureFile(path, {}).bitmap;
        if (!bitmap) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap->pixels.get());
    }
}

void BM_PictureResize(benchmark::State& state, const std::string& path, PictureSteps steps) {
    CPictureOperations operations;
    const BitmapHandle source = operations.LoadPictureFile(path, {}).bitmap;
    for (auto _ : state) {
        BitmapHandle result = operations.ResizeBitmap(source.get(), steps.width, steps.height);
        if (!result) {
            state.SkipWithError("resize failed");
            return;
        }
        benchmark::DoNotOptimize(result->pixels.get());
    }
}

void BM_PictureEncode(benchmark::State& state, const std::string& path, PictureSteps steps) {
    CPictureOperations operations;
    BitmapHandle picture = operations.LoadPictureFile(path, {}).bitmap;
    if (picture && steps.width > 0) {
        picture = operations.ResizeBitmap(picture.get(), steps.width, steps.height);
    }
    const std::string output = ScratchFolder() + "/picture" + steps.format->extension;
    for (auto _ : state) {
        if ((operations.*steps.format->save)(output, picture.get()) != 1) {
            state.SkipWithError("save failed");
            return;
        }
    }
}

// Takes --pictures, --output and --resize out of the arguments and registers the steps of
// every picture named; false when they are malformed.
bool RegisterPictureSteps(int& argc, char** argv) {
    std::vector<std::string> pictures;
    PictureSteps steps;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--pictures") == 0 && hasValue) {
            std::string list = argv[++i];
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                pictures.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (std::strcmp(argv[i], "--output") == 0 && hasValue) {
            const std::string extension = std::string(".") + argv[++i];
            for (const Format& format : kFormats) {
                steps.format = extension == format.extension ? &format : steps.format;
            }
            if (steps.format == nullptr) {
                return false;
            }
        } else if (std::strcmp(argv[i], "--resize") == 0 && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &steps.width, &steps.height) != 2) {
                return false;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (pictures.empty()) {
        return true;
    }
    if (steps.format == nullptr) {
        return false;
    }
    for (const std::string& path : pictures) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        benchmark::RegisterBenchmark(("BM_PictureDecode/" + name).c_str(), BM_PictureDecode, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (steps.width > 0) {
            benchmark::RegisterBenchmark(("BM_PictureResize/" + name).c_str(), BM_PictureResize,
                                         path, steps)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("BM_PictureEncode/" + name).c_str(), BM_PictureEncode, path,
                                     steps)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!RegisterPictureSteps(argc, argv)) {
        std::fprintf(stderr,
                     "usage: imaging_bench [--pictures A,B,... --output bmp|png|jpg|gif|tif|avif|webp "
                     "[--resize WxH]] [benchmark flags]\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
