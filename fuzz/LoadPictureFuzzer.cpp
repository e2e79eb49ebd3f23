// Fuzz target for LoadPictureFile: the bytes become a real file (in memory) that goes
// through the same open, read and decode as a picture in the input folder. Built once per
// format; each build puts its format's signature in front of inputs that lack it, so the
// fuzzer spends its time inside that one decoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/ScratchFolder.h"
#include "imaging/PictureOperations.h"

#ifndef FOTOSHUTTLE_FUZZ_SIGNATURE
#define FOTOSHUTTLE_FUZZ_SIGNATURE ""
#endif

namespace {

constexpr std::string_view kSignature{FOTOSHUTTLE_FUZZ_SIGNATURE,
                                      sizeof(FOTOSHUTTLE_FUZZ_SIGNATURE) - 1};

void CheckPicture(const fotoshuttle::Bitmap& picture) {
    // A decoded picture is always usable and opaque; touching every byte lets the
    // sanitizers see pixels that were never written.
    if (!fotoshuttle::IsUsableBitmap(&picture) || picture.bitsPerPixel <= 0) {
        std::abort();
    }
    unsigned sum = 0;
    for (int row = 0; row < picture.height; ++row) {
        const std::uint8_t* p = picture.MemoryRow(row);
        for (int x = 0; x < picture.width; ++x) {
            if (p[x * 4 + 3] != 255) {
                std::abort();
            }
            sum += p[x * 4] + p[x * 4 + 1] + p[x * 4 + 2];
        }
    }
    volatile unsigned sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fotoshuttle::CPictureOperations operations;
    const bool hasSignature =
        size >= kSignature.size() && std::memcmp(data, kSignature.data(), kSignature.size()) == 0;
    std::string bytes(hasSignature ? std::string_view{} : kSignature);
    bytes.append(reinterpret_cast<const char*>(data), size);
    const std::string path = fotoshuttle::fuzzing::WriteScratchFile(
        "picture", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!path.empty()) {
        const fotoshuttle::LoadResult loaded = operations.LoadPictureFile(path, {});
        const fotoshuttle::BitmapHandle& picture = loaded.bitmap;
        if (std::getenv("FOTOSHUTTLE_FUZZ_VERBOSE") != nullptr) {
            std::fprintf(stderr, "%s %dx%d\n", fotoshuttle::LoadStatusName(loaded.status),
                         picture ? picture->width : 0, picture ? picture->height : 0);
        }
        if (picture) {
            CheckPicture(*picture);
        }
    }
    return 0;
}
