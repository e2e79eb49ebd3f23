// A batch over a folder of N pictures, no delay, keep choice (so every iteration converts the
// same folder again). Reports pictures and megapixels per second for the main format pairs;
// pictures are converted on every usable processor unless the name says one_at_a_time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/BatchFolders.h"
#include "bench/SilentObserver.h"
#include "convert/BatchConversion.h"
#include "platform/MessageBoxService.h"

namespace fotoshuttle {
namespace {

constexpr int kPictures = 8;
constexpr int kWidth = 1920;
constexpr int kHeight = 1280;

// A real photograph scaled to the benchmark's size, so every codec sees photographic content.
const Bitmap& Photograph() {
    static BitmapHandle picture = [] {
        CPictureOperations operations;
        BitmapHandle photo =
            operations
                .LoadPictureFile(FOTOSHUTTLE_CORPUS_DIR
                                 "/photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg",
                                 {})
                .bitmap;
        if (!photo) {
            std::fprintf(stderr, "the corpus photograph did not load\n");
            std::abort();
        }
        return operations.ResizeBitmap(photo.get(), kWidth, kHeight);
    }();
    return *picture;
}

int SaveAs(CPictureOperations& operations, const std::string& format, const std::string& path) {
    if (format == ".bmp")
        return operations.SaveAsBmp(path, &Photograph());
    if (format == ".png")
        return operations.SaveAsPng(path, &Photograph());
    if (format == ".gif")
        return operations.SaveAsGif(path, &Photograph());
    if (format == ".tif")
        return operations.SaveAsTiff(path, &Photograph());
    return operations.SaveAsJpeg(path, &Photograph());
}

struct Workspace : BatchFolders {
    explicit Workspace(const std::string& sourceFormat) {
        CPictureOperations operations;
        for (int i = 0; i < kPictures; ++i) {
            SaveAs(operations, sourceFormat, in + "/picture" + std::to_string(i) + sourceFormat);
        }
    }
};

void BM_Batch(benchmark::State& state, const std::string& from, const std::string& to,
              int picturesInFlight = 0) {
    Workspace workspace(from);
    CPictureOperations operations;
    SilentObserver observer;
    BatchSettings settings;
    settings.sourceFolder = workspace.in;
    settings.outputFolder = workspace.out;
    settings.options.format = to;
    settings.options.after = "nodel";
    settings.delay = std::chrono::milliseconds(0);
    settings.logPath = workspace.log;
    settings.picturesInFlight = picturesInFlight;
    int converted = 0;
    for (auto _ : state) {
        BatchConverter converter(operations, observer, settings);
        converted += converter.RunBatch().converted;
    }
    if (converted != kPictures * static_cast<int>(state.iterations())) {
        state.SkipWithError("not every picture was converted");
    }
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(converted), benchmark::Counter::kIsRate);
    state.counters["MP/s"] =
        benchmark::Counter(converted * (kWidth * kHeight / 1e6), benchmark::Counter::kIsRate);
}

// The same pictures loaded and saved directly, without the batch around them: the difference to
// jpg_to_jpg is what listing, parking, renaming and the checks of the batch cost.
void BM_LoadAndSaveOnly(benchmark::State& state) {
    Workspace workspace(".jpg");
    CPictureOperations operations;
    int converted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPictures; ++i) {
            const std::string name = "/picture" + std::to_string(i);
            BitmapHandle picture =
                operations.LoadPictureFile(workspace.in + name + ".jpg", {}).bitmap;
            converted += operations.SaveAsJpeg(workspace.out + name + ".jpg", picture.get());
        }
    }
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(converted), benchmark::Counter::kIsRate);
    state.counters["MP/s"] =
        benchmark::Counter(converted * (kWidth * kHeight / 1e6), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadAndSaveOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a tree costs per picture: N small pictures in N/10 folders (tree:1) against the same N
// pictures in the input folder alone (tree:0), JPEG to PNG, keep choice. The pictures are tiny,
// so listing, reaching each subfolder, parking and making folders weigh as much as they can.
void BM_TreeBatch(benchmark::State& state) {
    const int pictures = static_cast<int>(state.range(0));
    const bool tree = state.range(1) != 0;
    const int folders = std::max(1, pictures / 10);
    BatchFolders workspace;
    CPictureOperations operations;
    const std::string small = workspace.root + "/small.jpg";
    BitmapHandle picture = operations.ResizeBitmap(&Photograph(), 64, 48);
    if (operations.SaveAsJpeg(small, picture.get()) != 1) {
        state.SkipWithError("the small picture was not written");
        return;
    }
    if (tree) {
        MakeTreeFolders(workspace.in, folders);
    }
    for (int i = 0; i < pictures; ++i) {
        const std::string folder = tree ? TreeFolderOf(i, folders) : std::string();
        std::error_code error;
        std::filesystem::copy_file(
            small, workspace.in + "/" + folder + "picture" + std::to_string(i) + ".jpg", error);
    }
    SilentObserver observer;
    BatchSettings settings;
    settings.sourceFolder = workspace.in;
    settings.outputFolder = workspace.out;
    settings.options.format = ".png";
    settings.options.after = "nodel";
    settings.options.includeSubfolders = tree;
    settings.delay = std::chrono::milliseconds(0);
    settings.logPath = workspace.log;
    int converted = 0;
    for (auto _ : state) {
        BatchConverter converter(operations, observer, settings);
        converted += converter.RunBatch().converted;
    }
    if (converted != pictures * static_cast<int>(state.iterations())) {
        state.SkipWithError("not every picture was converted");
    }
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(converted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeBatch)
    ->ArgNames({"pictures", "tree"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(BM_Batch, jpg_to_jpg, ".jpg", ".jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, jpg_to_jpg_one_at_a_time, ".jpg", ".jpg", 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, jpg_to_png, ".jpg", ".png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, jpg_to_bmp, ".jpg", ".bmp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, jpg_to_tif, ".jpg", ".tif")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, jpg_to_gif, ".jpg", ".gif")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, png_to_jpg, ".png", ".jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, bmp_to_jpg, ".bmp", ".jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, tif_to_jpg, ".tif", ".jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Batch, gif_to_png, ".gif", ".png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace fotoshuttle

BENCHMARK_MAIN();
