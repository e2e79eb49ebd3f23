// Fuzz target for the EXIF a conversion carries from its source into its output, all of it
// parsed by exiv2: the bytes are read as a TIFF source's metadata (ReadTiffCaptureMetadata)
// and taken as the EXIF block a JPEG's APP1 segment or a PNG's eXIf chunk holds, and each is
// written into a small JPEG and a small TIFF output as a save does. No crash, leak or hang;
// a write that reports success leaves an output that still loads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "imaging/CaptureMetadata.h"
#include "imaging/FileBytes.h"
#include "imaging/PictureOperations.h"

namespace {

constexpr int kSide = 8;

struct Output {
    std::string path;
    fotoshuttle::FileBytes original;
};

// The folder of the outputs, removed when the process ends.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The two outputs that keep EXIF, written once by our own encoders; each input starts from
// a fresh copy of them.
Output* Outputs() {
    static Output outputs[2];
    static const bool made = [] {
        static ScratchFolder scratch;
        // In memory where it can be: rewriting a file on a disk file system waits for the disk.
        std::error_code error;
        std::string pattern = std::filesystem::is_directory("/dev/shm", error)
                                  ? "/dev/shm/fotoshuttle-fuzz-exif-XXXXXX"
                                  : "/tmp/fotoshuttle-fuzz-exif-XXXXXX";
        const char* folder = ::mkdtemp(pattern.data());
        if (folder == nullptr) {
            std::abort();
        }
        scratch.path = folder;
        fotoshuttle::BitmapHandle picture = fotoshuttle::CreateBitmap(kSide, kSide, 24);
        if (!picture) {
            std::abort();
        }
        for (std::size_t i = 0; i < picture->PixelBytes(); ++i) {
            picture->pixels[i] = static_cast<std::uint8_t>(i * 7);
        }
        fotoshuttle::CPictureOperations operations;
        outputs[0].path = std::string(folder) + "/output.jpg";
        outputs[1].path = std::string(folder) + "/output.tif";
        if (operations.SaveAsJpeg(outputs[0].path, picture.get()) != 1 ||
            operations.SaveAsTiff(outputs[1].path, picture.get()) != 1) {
            std::abort();
        }
        for (Output& output : outputs) {
            if (fotoshuttle::ReadFileBytes(output.path, output.original) !=
                fotoshuttle::LoadStatus::Ok) {
                std::abort();
            }
        }
        return true;
    }();
    (void)made;
    return outputs;
}

bool Restore(const Output& output) {
    std::FILE* file = std::fopen(output.path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(output.original.data.get(), 1, output.original.size, file) ==
                         output.original.size;
    return std::fclose(file) == 0 && written;
}

void WriteIntoOutputs(const fotoshuttle::CaptureMetadata& metadata) {
    static fotoshuttle::CPictureOperations operations;
    Output* outputs = Outputs();
    for (int i = 0; i < 2; ++i) {
        if (!Restore(outputs[i])) {
            std::abort();
        }
        if (fotoshuttle::WriteCaptureMetadata(outputs[i].path, metadata, kSide, kSide)) {
            const fotoshuttle::LoadResult loaded = operations.LoadPictureFile(outputs[i].path, {});
            if (std::getenv("FOTOSHUTTLE_FUZZ_VERBOSE") != nullptr) {
                std::fprintf(stderr, "%s: %s %dx%d\n", outputs[i].path.c_str(),
                             fotoshuttle::LoadStatusName(loaded.status),
                             loaded.bitmap ? loaded.bitmap->width : 0,
                             loaded.bitmap ? loaded.bitmap->height : 0);
            }
            if (!loaded.bitmap || loaded.bitmap->width != kSide || loaded.bitmap->height != kSide) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool convertedToSrgb = size > 0 && (data[size - 1] & 1) != 0;
    if (std::shared_ptr<fotoshuttle::CaptureMetadata> read =
            fotoshuttle::ReadTiffCaptureMetadata(data, size)) {
        read->convertedToSrgb = convertedToSrgb;
        WriteIntoOutputs(*read);
    }
    fotoshuttle::CaptureMetadata block;
    block.exif.assign(data, data + size);
    block.convertedToSrgb = convertedToSrgb;
    WriteIntoOutputs(block);
    return 0;
}
