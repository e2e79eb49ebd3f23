// The engine's half of bench/compare: converts the given pictures one after another in this
// process, as a batch does (load, optional resize, save with fsync and rename), and prints
// the wall time of the whole run and the bytes written. With --batch the pictures are copied
// into a folder beside the output folder first and converted by a real batch over it (keep
// choice, no delay), one picture at a time or on every usable processor; "loop" is the latter
// with the batch's steps as events of a Qt event loop, as the program runs them.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include "bench/SilentObserver.h"
#include "convert/BatchConversion.h"
#include "dialog/EventLoopSteps.h"
#include "imaging/PictureOperations.h"

namespace {

using fotoshuttle::BitmapHandle;
using fotoshuttle::CPictureOperations;

using SaveRoutine = int (CPictureOperations::*)(const std::string&, const fotoshuttle::Bitmap*);

// A format named on the command line: its name, the extension of the files written, and the member
// function that saves to it. main takes a return of 1 as success.
struct OutputFormat {
    const char* name;
    const char* extension;
    SaveRoutine save;
};

constexpr OutputFormat kOutputFormats[] = {
    {"bmp", ".bmp", &CPictureOperations::SaveAsBmp},
    {"png", ".png", &CPictureOperations::SaveAsPng},
    {"jpg", ".jpg", &CPictureOperations::SaveAsJpeg},
    {"gif", ".gif", &CPictureOperations::SaveAsGif},
    {"tif", ".tif", &CPictureOperations::SaveAsTiff},
    {"webp", ".webp", &CPictureOperations::SaveAsWebp},
    {"avif", ".avif", &CPictureOperations::SaveAsAvif},
};

// "/a/b/photo.tar.jpg" gives "photo.tar", a name without a dot is returned whole, and a dot before
// the last slash is ignored.
std::string Stem(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: compare_engine FORMAT(bmp|png|jpg|gif|tif|webp|avif) OUTPUT_FOLDER [--resize WxH] "
        "[--batch one|all|loop] PICTURE...\n");
    return 2;
}

struct BatchRun {
    bool oneAtATime = false;
    bool onEventLoop = false;
    std::string sourceFolder;
    std::string logPath;
};

// Copies the pictures into the batch's input folder; false when that fails.
bool PrepareBatch(const BatchRun& run, const std::vector<std::string>& inputs) {
    // Earlier contents are removed so the batch sees only these pictures. Errors here are not
    // checked, so a failure shows up when the copy fails. Two inputs with the same file name make
    // the second copy fail, because copy_file does not overwrite by default.
    std::error_code error;
    std::filesystem::remove_all(run.sourceFolder, error);
    std::filesystem::create_directories(run.sourceFolder, error);
    for (const std::string& input : inputs) {
        const std::filesystem::path target =
            std::filesystem::path(run.sourceFolder) / std::filesystem::path(input).filename();
        if (!std::filesystem::copy_file(input, target, error)) {
            return false;
        }
    }
    // The log is created empty, or emptied, before the batch writes to it.
    std::FILE* log = std::fopen(run.logPath.c_str(), "w");
    return log != nullptr && std::fclose(log) == 0;
}

// The number of pictures the batch converted.
int RunBatch(const BatchRun& run, const OutputFormat& format, const std::string& folder,
             int newWidth, int newHeight) {
    CPictureOperations operations;
    fotoshuttle::SilentObserver observer;
    fotoshuttle::BatchSettings settings;
    settings.sourceFolder = run.sourceFolder;
    settings.outputFolder = folder;
    settings.options.format = format.extension;
    settings.options.after = "nodel";
    if (newWidth > 0) {
        settings.options.resize = "change";
        settings.options.width = newWidth;
        settings.options.height = newHeight;
    }
    settings.delay = std::chrono::milliseconds(0);
    settings.logPath = run.logPath;
    // This is 1 for --batch one and 0 for all and loop.
    settings.picturesInFlight = run.oneAtATime ? 1 : 0;
    fotoshuttle::BatchConverter converter(operations, observer, settings);
    if (!run.onEventLoop) {
        return converter.RunBatch().converted;
    }
    // QCoreApplication keeps the argc and argv it is given for its whole lifetime, so these must
    // not be locals.
    static int argc = 1;
    static char name[] = "compare_engine";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject context;
    fotoshuttle::EventLoopSteps steps(&context, [](const auto& step) { step(); });
    int converted = 0;
    // The end callback records the count and quits, which ends exec below.
    converter.StartBatch(steps, [&](const fotoshuttle::BatchSummary& summary) {
        converted = summary.converted;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return converted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return Usage();
    }
    const OutputFormat* format = nullptr;
    // The loop does not stop at a match, but since the names are distinct at most one can match.
    for (const OutputFormat& candidate : kOutputFormats) {
        if (std::strcmp(candidate.name, argv[1]) == 0) {
            format = &candidate;
        }
    }
    if (format == nullptr) {
        return Usage();
    }
    const std::string folder = argv[2];
    int first = 3;
    int newWidth = 0, newHeight = 0;
    std::optional<BatchRun> batch;
    // Options come only before the pictures, and a repeated option overrides the earlier one.
    // "--resize 800x600" sets 800 and 600, while "--resize 800", an unknown option or a missing
    // value goes to Usage.
    while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
        if (std::strcmp(argv[first], "--resize") == 0 && first + 1 < argc &&
            std::sscanf(argv[first + 1], "%dx%d", &newWidth, &newHeight) == 2) {
            first += 2;
        } else if (std::strcmp(argv[first], "--batch") == 0 && first + 1 < argc &&
                   (std::strcmp(argv[first + 1], "one") == 0 ||
                    std::strcmp(argv[first + 1], "all") == 0 ||
                    std::strcmp(argv[first + 1], "loop") == 0)) {
            // For the output folder "out", the input folder is "out-in" and the log is
            // "out-log.txt", both beside it.
            batch = BatchRun{std::strcmp(argv[first + 1], "one") == 0,
                             std::strcmp(argv[first + 1], "loop") == 0, folder + "-in",
                             folder + "-log.txt"};
            first += 2;
        } else {
            return Usage();
        }
    }
    if (first >= argc) {
        return Usage();
    }
    std::vector<std::string> inputs(argv + first, argv + argc);
    if (batch && !PrepareBatch(*batch, inputs)) {
        std::fprintf(stderr, "cannot copy the pictures into %s\n", batch->sourceFolder.c_str());
        return 1;
    }
    CPictureOperations operations;
    long long bytes = 0;
    long long pixels = 0;
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    if (batch) {
        // A batch only reports how many it converted, so failures are the pictures it did not
        // convert.
        failures = static_cast<int>(inputs.size()) -
                   RunBatch(*batch, *format, folder, newWidth, newHeight);
    } else {
        for (const std::string& input : inputs) {
            BitmapHandle picture = operations.LoadPictureFile(input, {}).bitmap;
            if (picture) {
                // Pixels are counted only in the direct run, so a batch run reports 0.
                pixels += static_cast<long long>(picture->width) * picture->height;
            }
            if (newWidth > 0) {
                picture = operations.ResizeBitmap(picture.get(), newWidth, newHeight);
            }
            const std::string output = folder + "/" + Stem(input) + format->extension;
            // Any return other than 1 counts as one failure.
            failures += (operations.*format->save)(output, picture.get()) == 1 ? 0 : 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code listingError;
    // This sums every entry in the output folder, including any left from before the run. An entry
    // whose size cannot be read adds 0, and a folder that cannot be listed gives 0 bytes.
    for (const auto& output : std::filesystem::directory_iterator(folder, listingError)) {
        std::error_code error;
        const auto size = output.file_size(error);
        bytes += error ? 0 : static_cast<long long>(size);
    }
    if (batch) {
        // The copied pictures and the batch log are removed only after the output sizes are taken.
        std::error_code error;
        std::filesystem::remove_all(batch->sourceFolder, error);
        std::filesystem::remove(batch->logPath, error);
    }
    // The figures cover the whole process, including the copies made by PrepareBatch and any batch
    // threads.
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Microseconds are summed apart from seconds, so a sum over a million still adds correctly. 1
    // s 900000 µs plus 0 s 300000 µs gives 2.2.
    const double cpuSeconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf(
        "pictures %zu failures %d seconds %.6f bytes %lld pixels %lld maxrss_kib %ld "
        "cpu_seconds %.6f\n",
        inputs.size(), failures, seconds, bytes, pixels, usage.ru_maxrss, cpuSeconds);
    // Status 1 means at least one picture failed.
    return failures == 0 ? 0 : 1;
}
