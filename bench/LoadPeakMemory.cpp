// Loads one picture file as a batch does and prints its status, the decoded size and the
// process's peak resident size, so /usr/bin/time is not needed to see what a file costs:
//   build/bench/load_peak_memory FILE
#include <sys/resource.h>

#include <cstdio>

#include "imaging/PictureOperations.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    fotoshuttle::CPictureOperations operations;
    const fotoshuttle::LoadResult loaded = operations.LoadPictureFile(argv[1], {});
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double picture =
        loaded.bitmap ? static_cast<double>(loaded.bitmap->PixelBytes()) / (1 << 20) : 0.0;
    std::printf("%s: %s, picture %.0f MiB, peak resident %.0f MiB\n", argv[1],
                fotoshuttle::LoadStatusName(loaded.status), picture,
                static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
