// The measurement behind the WebP encoder's settings (bench/webp-settings): decodes one
// picture as the program does, writes it as the reference PNG and as our JPEG output, then as
// WebP at every quality and method asked for, and prints per output its bytes and the CPU and
// wall seconds of the encoding alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/OutputFile.h"
#include "imaging/PictureOperations.h"
#include "imaging/codecs/WebpCodec.h"

namespace {

using fotoshuttle::CPictureOperations;

// Splits a comma-separated list into numbers. atof gives 0 for an item that is not a number, so
// "60,,80" yields 60, 0, 80. An empty argument yields no numbers, and then no WebP is written.
std::vector<double> Numbers(const char* list) {
    std::vector<double> numbers;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ',')) {
        numbers.push_back(std::atof(item.c_str()));
    }
    return numbers;
}

// Sums the user and system CPU time of the whole process. A difference taken around an encoding
// therefore counts the time of every encoder thread, not only this one.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Finds the size in bytes by seeking to the end of the file. Returns -1 when the file cannot be
// opened, and report prints that -1 as it is.
long FileBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return -1;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: webp_settings PICTURE OUTPUT_FOLDER QUALITIES METHODS THREADS\n"
                     "  e.g. webp_settings photo.jpg out 60,70,80 2,4,6 1\n");
        return 2;
    }
    const std::string folder = argv[2];
    const int threads = std::atoi(argv[5]);
    CPictureOperations operations;
    // The picture is decoded once and the same bitmap feeds every output, so the timings below
    // cover only encoding and writing.
    const fotoshuttle::LoadResult loaded = operations.LoadPictureFile(argv[1], {});
    if (!loaded.bitmap) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const fotoshuttle::Bitmap& picture = *loaded.bitmap;
    // Both save routines signal success with 1. Any other value ends the run with exit code 1,
    // distinct from the usage exit code 2.
    if (operations.SaveAsPng(folder + "/reference.png", &picture) != 1) {
        return 1;
    }
    auto report = [](const std::string& path, const char* what, double cpu, double wall) {
        std::printf("%s %s %ld %.3f %.3f\n", what, path.c_str(), FileBytes(path), cpu, wall);
    };
    {
        const std::string path = folder + "/jpeg.jpg";
        // Both clocks are read just before the save and again just after it, so the printed
        // seconds cover that span alone.
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (operations.SaveAsJpeg(path, &picture) != 1) {
            return 1;
        }
        report(path, "jpeg", CpuSeconds() - cpu,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Every quality is paired with every method, so qualities 60,70 with methods 2,4 give four
    // files. The name truncates the quality: 80.5 and 80 write the same path, while the encoder
    // still receives 80.5.
    for (double quality : Numbers(argv[3])) {
        for (double method : Numbers(argv[4])) {
            const std::string path = folder + "/q" + std::to_string(int(quality)) + "-m" +
                                     std::to_string(int(method)) + ".webp";
            fotoshuttle::OutputFile out;
            const double cpu = CpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            // Opening, encoding and committing run in that order, all inside the timed span.
            // Failure at any stage exits with 1 before anything is printed for this output.
            if (!out.Open(path) ||
                !fotoshuttle::EncodeWebpWith(picture, out,
                                             {float(quality), int(method), threads}) ||
                !out.Commit()) {
                return 1;
            }
            const std::string what = "webp-q" + std::to_string(int(quality)) + "-m" +
                                     std::to_string(int(method)) + "-t" + std::to_string(threads);
            // Prints the label, path, bytes, CPU seconds and wall seconds, for example
            // "webp-q80-m4-t1 out/q80-m4.webp …".
            report(path, what.c_str(), CpuSeconds() - cpu,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    return 0;
}
