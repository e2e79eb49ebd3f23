#include "fuzz/FuzzPicture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "fuzz/ScratchFolder.h"

namespace fotoshuttle::fuzzing {

namespace {

constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 18;

std::uint32_t Mix(std::uint32_t value) {
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    return value ^ (value >> 16);
}

void PutColor(std::uint8_t* pixel, std::uint32_t rgb) {
    pixel[0] = static_cast<std::uint8_t>(rgb);
    pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
    pixel[2] = static_cast<std::uint8_t>(rgb >> 16);
    pixel[3] = 255;
}

}  // namespace

std::uint8_t InputReader::Byte() {
    if (m_size == 0) {
        m_filler = Mix(m_filler + 1);
        return static_cast<std::uint8_t>(m_filler);
    }
    --m_size;
    return *m_data++;
}

std::uint32_t InputReader::Below(std::uint32_t range) {
    std::uint32_t value = 0;
    for (std::uint32_t span = range - 1; span != 0; span >>= 8) {
        value = (value << 8) | Byte();
    }
    return range == 0 ? 0 : value % range;
}

BitmapHandle MakePicture(InputReader& in) {
    std::uint32_t width = 0, height = 0;
    switch (in.Below(8)) {
        case 0:  // wide and low
            width = 1 + in.Below(2048);
            height = 1 + in.Below(8);
            break;
        case 1:  // large
            width = 1 + in.Below(512);
            height = 1 + in.Below(512);
            break;
        default:
            width = 1 + in.Below(48);
            height = 1 + in.Below(48);
            break;
    }
    height = std::min<std::uint32_t>(height, static_cast<std::uint32_t>(kMaxPixels / width));
    BitmapHandle bitmap =
        CreateBitmap(static_cast<int>(width), static_cast<int>(height), in.Below(2) ? 32 : 24);
    if (!bitmap) {
        Fail("no memory for a small picture");
    }
    const std::size_t pixels = std::size_t{width} * height;
    const std::uint32_t kind = in.Below(4);
    if (kind == 3) {
        // The input's bytes themselves, three to a pixel, over and over.
        const std::uint8_t* bytes = in.Rest();
        const std::size_t count = in.RestSize();
        for (std::size_t i = 0; i < pixels; ++i) {
            std::uint8_t* pixel = bitmap->pixels.get() + i * 4;
            for (int c = 0; c < 3; ++c) {
                const std::size_t k = i * 3 + static_cast<std::size_t>(c);
                pixel[c] = count > 0 ? bytes[k % count] : static_cast<std::uint8_t>(Mix(k));
            }
            pixel[3] = 255;
        }
        return bitmap;
    }
    // A palette of few colours, of up to 256, or of more than 256, then runs of its colours.
    const std::uint32_t colors = kind == 0   ? 1 + in.Below(16)
                                 : kind == 1 ? 1 + in.Below(256)
                                             : 257 + in.Below(2048);
    std::vector<std::uint32_t> palette(colors);
    for (std::uint32_t& color : palette) {
        color = (std::uint32_t{in.Byte()} << 16) | (std::uint32_t{in.Byte()} << 8) | in.Byte();
    }
    std::size_t i = 0;
    while (i < pixels) {
        const std::uint32_t color = palette[in.Below(colors)];
        const std::uint8_t shape = in.Byte();
        std::size_t run = 1 + (shape & 31u) * (std::size_t{1} << (shape >> 5));
        for (run = std::min(run, pixels - i); run > 0; --run, ++i) {
            PutColor(bitmap->pixels.get() + i * 4, color);
        }
    }
    return bitmap;
}

int CountColors(const Bitmap& bitmap, int limit) {
    std::unordered_set<std::uint32_t> seen;
    const std::size_t pixels = bitmap.PixelBytes() / 4;
    for (std::size_t i = 0; i < pixels && static_cast<int>(seen.size()) <= limit; ++i) {
        const std::uint8_t* p = bitmap.pixels.get() + i * 4;
        seen.insert(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16));
    }
    return static_cast<int>(seen.size());
}

EncodedFile::EncodedFile(const Bitmap& bitmap, SaveRoutine save, const char* extension)
    : m_path(ScratchFolder() + "/picture" + extension) {
    static CPictureOperations operations;
    if ((operations.*save)(m_path, &bitmap) != 1) {
        return;
    }
    std::ifstream in(m_path, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m_written = static_cast<bool>(in) || in.eof();
}

EncodedFile::~EncodedFile() {
    ::unlink(m_path.c_str());
}

int RoundTrip(const std::uint8_t* data, std::size_t size, SaveRoutine save, const char* extension,
              ReferenceCheck check) {
    InputReader in(data, size);
    BitmapHandle picture = MakePicture(in);
    EncodedFile file(*picture, save, extension);
    if (!file.Written()) {
        Fail("our encoder failed");
    }
    check(*picture, file);
    return 0;
}

void DumpIfAsked(const std::string& bytes) {
    if (const char* path = std::getenv("FOTOSHUTTLE_FUZZ_DUMP")) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fotoshuttle::fuzzing
