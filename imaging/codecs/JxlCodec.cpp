#include "imaging/codecs/JxlCodec.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/DecoderThreads.h"
#include "imaging/codecs/ByteOrder.h"
#include "imaging/codecs/CompressionBounds.h"
#include "imaging/codecs/HdrToneMapping.h"

namespace fotoshuttle {

namespace {

// Beyond the allowance a picture needs a byte of the file for this many pixels, or it is
// taken for damage: a blank picture of hundreds of megapixels in a few bytes is what a
// damaged header looks like, and costs as much to decode as a photograph.
constexpr std::uint64_t kPixelsPerByte = 64;
// What libjxl may hold besides our picture: its planes of floats for a frame (three of four
// bytes a pixel, and as much again for extra channels and the frame being composed), and a
// fixed part for its tables.
constexpr std::uint64_t kDecoderBytesPerPixel = 40;
constexpr std::uint64_t kDecoderFixedBytes = std::uint64_t{64} << 20;
// EXIF boxes are read up to this size, more than any camera writes.
constexpr std::size_t kMaxExifBytes = std::size_t{1} << 20;

// libjxl's allocations, counted against a budget; beyond it they fail and the decoding
// ends in an error instead of taking the machine's memory.
class MemoryBudget {
  public:
    void SetLimit(std::uint64_t limit) { m_limit = limit; }
    bool Exceeded() const { return m_exceeded; }

    JxlMemoryManager Manager() { return JxlMemoryManager{this, &Allocate, &Release}; }

  private:
    // Each block carries its size in front, where free finds it.
    static constexpr std::size_t kHeader = 64;  // keeps libjxl's alignment expectations

    static void* Allocate(void* opaque, std::size_t size) {
        auto* budget = static_cast<MemoryBudget*>(opaque);
        if (budget->m_used.fetch_add(size) + size > budget->m_limit) {
            budget->m_used -= size;
            budget->m_exceeded = true;
            return nullptr;
        }
        auto* block = static_cast<std::uint8_t*>(std::malloc(size + kHeader));
        if (block == nullptr) {
            budget->m_used -= size;
            return nullptr;
        }
        std::memcpy(block, &size, sizeof size);
        return block + kHeader;
    }

    static void Release(void* opaque, void* address) {
        if (address == nullptr) {
            return;
        }
        auto* budget = static_cast<MemoryBudget*>(opaque);
        auto* block = static_cast<std::uint8_t*>(address) - kHeader;
        std::size_t size = 0;
        std::memcpy(&size, block, sizeof size);
        budget->m_used -= size;
        std::free(block);
    }

    // Allocations come from libjxl's worker threads too.
    std::uint64_t m_limit = kDecoderFixedBytes;
    std::atomic<std::uint64_t> m_used{0};
    std::atomic<bool> m_exceeded{false};
};

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDeleter {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// Where the decoded rows go, and how a row's samples become the bitmap's pixels.
struct PixelSink {
    Bitmap* bitmap = nullptr;
    BackgroundColor background;
    int colourChannels = 3;  // 1 grey, 3 colour
    bool alpha = false;
    bool cmyk = false;  // the colour channels are CMY, and black comes separately
    std::optional<HdrToneMapper> toneMapper;

    int Channels() const { return colourChannels + (alpha ? 1 : 0); }
};

void StoreRow(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels) {
    const auto& sink = *static_cast<const PixelSink*>(opaque);
    std::uint8_t* out = sink.bitmap->TopDownRow(static_cast<int>(y)) + x * 4;
    const int channels = sink.Channels();
    if (sink.toneMapper) {
        const auto* in = static_cast<const float*>(pixels);
        for (std::size_t i = 0; i < count; ++i, in += channels, out += 4) {
            const bool grey = sink.colourChannels == 1;
            const float coded[3] = {in[0], grey ? in[0] : in[1], grey ? in[0] : in[2]};
            std::uint8_t rgb[3];
            sink.toneMapper->Map(coded, rgb);
            const float alpha = sink.alpha ? std::clamp(in[sink.colourChannels], 0.0f, 1.0f) : 1.0f;
            const auto a = static_cast<unsigned>(std::lround(alpha * 255));
            StoreRgbaOver(out, rgb[0], rgb[1], rgb[2], a, sink.background);
        }
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(pixels);
    for (std::size_t i = 0; i < count; ++i, in += channels, out += 4) {
        if (sink.cmyk) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            continue;  // black is filled in once the frame is complete
        }
        const unsigned r = in[0];
        const unsigned g = sink.colourChannels == 1 ? in[0] : in[1];
        const unsigned b = sink.colourChannels == 1 ? in[0] : in[2];
        const unsigned a = sink.alpha ? in[sink.colourChannels] : 255;
        StoreRgbaOver(out, r, g, b, a, sink.background);
    }
}

LoadStatus StatusOfError(const MemoryBudget& budget) {
    return budget.Exceeded() ? LoadStatus::TooLarge : LoadStatus::Damaged;
}

std::optional<HdrTransfer> HdrTransferOf(const JxlColorEncoding& encoding) {
    if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ) {
        return HdrTransfer::Pq;
    }
    if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_HLG) {
        return HdrTransfer::Hlg;
    }
    return std::nullopt;
}

Chromaticities PrimariesOf(const JxlColorEncoding& encoding) {
    Chromaticities primaries = kSrgbPrimaries;
    switch (encoding.primaries) {
        case JXL_PRIMARIES_2100:
            primaries = kRec2020Primaries;
            break;
        case JXL_PRIMARIES_P3:
            primaries = kDisplayP3Primaries;
            break;
        case JXL_PRIMARIES_CUSTOM: {
            const auto f = [](double value) { return static_cast<float>(value); };
            primaries = {f(encoding.primaries_red_xy[0]),
                         f(encoding.primaries_red_xy[1]),
                         f(encoding.primaries_green_xy[0]),
                         f(encoding.primaries_green_xy[1]),
                         f(encoding.primaries_blue_xy[0]),
                         f(encoding.primaries_blue_xy[1]),
                         primaries.whiteX,
                         primaries.whiteY};
            break;
        }
        default:
            break;
    }
    switch (encoding.white_point) {
        case JXL_WHITE_POINT_DCI:
            primaries.whiteX = 0.314f;
            primaries.whiteY = 0.351f;
            break;
        case JXL_WHITE_POINT_E:
            primaries.whiteX = primaries.whiteY = 1.0f / 3.0f;
            break;
        case JXL_WHITE_POINT_CUSTOM:
            primaries.whiteX = static_cast<float>(encoding.white_point_xy[0]);
            primaries.whiteY = static_cast<float>(encoding.white_point_xy[1]);
            break;
        default:
            break;
    }
    return primaries;
}

// The index of the extra channel that holds black (K of CMYK), or -1.
int BlackChannel(const JxlDecoder* decoder, const JxlBasicInfo& info) {
    for (std::uint32_t i = 0; i < info.num_extra_channels; ++i) {
        JxlExtraChannelInfo extra{};
        if (JxlDecoderGetExtraChannelInfo(decoder, i, &extra) == JXL_DEC_SUCCESS &&
            extra.type == JXL_CHANNEL_BLACK) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The EXIF box: a four-byte offset to the TIFF header, then the block.
void TakeExifBox(const std::vector<std::uint8_t>& box, std::size_t size, DecodedPicture& picture) {
    if (size < 4) {
        return;
    }
    const std::uint64_t offset = ReadBigEndian32(box.data());
    if (offset >= size - 4) {
        return;
    }
    picture.TakeExif(box.data() + 4 + offset, size - 4 - static_cast<std::size_t>(offset));
}

// The decoding, one event of libjxl after another.
class JxlDecoding {
  public:
    JxlDecoding(const std::uint8_t* data, std::size_t size, const BackgroundColor& background)
        : m_data(data), m_size(size) {
        m_sink.background = background;
    }

    DecodedPicture Run();

  private:
    LoadStatus OnBasicInfo();
    LoadStatus OnColourEncoding();
    LoadStatus OnNeedImageBuffer();
    void OnBox();
    void FinishBox();
    void FillBlack();

    const std::uint8_t* m_data;
    std::size_t m_size;
    MemoryBudget m_budget;
    std::unique_ptr<JxlDecoder, DecoderDeleter> m_decoder;
    std::unique_ptr<void, RunnerDeleter> m_runner;
    JxlBasicInfo m_info{};
    PixelSink m_sink;
    BitmapHandle m_bitmap;
    SourceColour m_colour;
    int m_blackChannel = -1;
    std::vector<std::uint8_t> m_black;
    std::vector<std::uint8_t> m_box;
    bool m_readingExif = false;
    std::vector<std::uint8_t> m_exif;
    std::size_t m_exifSize = 0;
};

DecodedPicture JxlDecoding::Run() {
    const JxlMemoryManager manager = m_budget.Manager();
    m_decoder.reset(JxlDecoderCreate(&manager));
    if (!m_decoder) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    JxlDecoder* decoder = m_decoder.get();
    const int events =
        JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX;
    if (JxlDecoderSubscribeEvents(decoder, events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder, m_data, m_size) != JXL_DEC_SUCCESS) {
        return LoadFailure(LoadStatus::Damaged);
    }
    // The input is left open: where the file ends early libjxl asks for more, as for a file
    // still being copied in.
    JxlDecoderSetDecompressBoxes(decoder, JXL_TRUE);
    JxlDecoderSetUnpremultiplyAlpha(decoder, JXL_TRUE);
    const DecoderThreads threads;
    if (threads.Count() > 1) {
        m_runner.reset(
            JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(threads.Count())));
        if (m_runner && JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner,
                                                    m_runner.get()) != JXL_DEC_SUCCESS) {
            return LoadFailure(LoadStatus::OutOfMemory);
        }
    }
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        LoadStatus step = LoadStatus::Ok;
        switch (status) {
            case JXL_DEC_ERROR:
                return LoadFailure(StatusOfError(m_budget));
            case JXL_DEC_NEED_MORE_INPUT:
                // The whole file was given: a file still being copied in.
                return LoadFailure(LoadStatus::Truncated);
            case JXL_DEC_BASIC_INFO:
                step = OnBasicInfo();
                break;
            case JXL_DEC_COLOR_ENCODING:
                step = OnColourEncoding();
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                step = OnNeedImageBuffer();
                break;
            case JXL_DEC_BOX:
                OnBox();
                break;
            case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
                // An EXIF box larger than its first guess: the buffer grows, up to what a
                // JPEG segment could hold; a larger one is left out.
                const std::size_t left = JxlDecoderReleaseBoxBuffer(decoder);
                const std::size_t filled = m_box.size() - left;
                if (m_box.size() >= kMaxExifBytes) {
                    m_readingExif = false;
                    m_box.clear();
                    break;
                }
                m_box.resize(m_box.size() * 2);
                JxlDecoderSetBoxBuffer(decoder, m_box.data() + filled, m_box.size() - filled);
                break;
            }
            case JXL_DEC_SUCCESS:
                // The end of the file without a frame: no pixel was ever written.
                return LoadFailure(LoadStatus::Damaged);
            case JXL_DEC_FULL_IMAGE: {
                if (!m_bitmap || m_sink.bitmap == nullptr) {
                    return LoadFailure(LoadStatus::Damaged);
                }
                FinishBox();
                FillBlack();
                DecodedPicture picture(LoadResult{std::move(m_bitmap), LoadStatus::Ok});
                if (!m_exif.empty()) {
                    TakeExifBox(m_exif, m_exifSize, picture);
                }
                // libjxl has turned the picture by the codestream's orientation already.
                picture.orientation = kUpright;
                picture.colour = std::move(m_colour);
                return picture;
            }
            default:
                break;
        }
        if (step != LoadStatus::Ok) {
            return LoadFailure(step);
        }
    }
}

LoadStatus JxlDecoding::OnBasicInfo() {
    if (JxlDecoderGetBasicInfo(m_decoder.get(), &m_info) != JXL_DEC_SUCCESS) {
        return LoadStatus::Damaged;
    }
    // Sizes are as shown: libjxl turns the picture by its orientation.
    if (!IsAcceptablePictureSize(m_info.xsize, m_info.ysize)) {
        return LoadStatus::TooLarge;
    }
    const std::uint64_t pixels = std::uint64_t{m_info.xsize} * m_info.ysize;
    const std::uint64_t described =
        pixels > kUndescribedPixelAllowance ? pixels - kUndescribedPixelAllowance : 0;
    if (!CanHold(m_size, described, kPixelsPerByte)) {
        // Nothing marks a codestream's end before its last frame is decoded: the rest may
        // still be arriving.
        return LoadStatus::Truncated;
    }
    m_budget.SetLimit(kDecoderFixedBytes + pixels * kDecoderBytesPerPixel);
    m_blackChannel = BlackChannel(m_decoder.get(), m_info);
    m_sink.colourChannels = m_info.num_color_channels == 1 ? 1 : 3;
    m_sink.alpha = m_info.alpha_bits > 0;
    m_sink.cmyk = m_blackChannel >= 0;
    m_colour.grey = m_sink.colourChannels == 1;
    if (m_sink.cmyk) {
        // Black, like the colour channels, counts 0 as full ink.
        m_colour.encoding = SampleEncoding::InvertedCmyk;
    }
    const int sourceBits = static_cast<int>(m_info.bits_per_sample) * m_sink.Channels();
    m_bitmap = CreateBitmap(static_cast<int>(m_info.xsize), static_cast<int>(m_info.ysize),
                            std::min(sourceBits, 32));
    return m_bitmap ? LoadStatus::Ok : LoadStatus::OutOfMemory;
}

LoadStatus JxlDecoding::OnColourEncoding() {
    JxlDecoder* decoder = m_decoder.get();
    JxlColorEncoding original{};
    const bool enumerated =
        JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                           &original) == JXL_DEC_SUCCESS;
    const std::optional<HdrTransfer> hdr =
        enumerated && !m_sink.cmyk ? HdrTransferOf(original) : std::nullopt;
    if (hdr) {
        // HDR: the coded samples as floats in the picture's own encoding, tone-mapped here.
        m_sink.toneMapper.emplace(*hdr, PrimariesOf(original), m_info.intensity_target);
        m_colour.grey = false;
        return LoadStatus::Ok;
    }
    if (!m_info.uses_original_profile && !m_sink.cmyk) {
        // Coded in XYB, the picture comes out in whatever encoding is asked for: sRGB.
        JxlColorEncoding srgb{};
        JxlColorEncodingSetToSRGB(&srgb, m_sink.colourChannels == 1 ? JXL_TRUE : JXL_FALSE);
        JxlDecoderSetPreferredColorProfile(decoder, &srgb);
    }
    JxlColorEncoding target{};
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &target) == JXL_DEC_SUCCESS &&
        target.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
        target.white_point == JXL_WHITE_POINT_D65 &&
        (m_sink.colourChannels == 1 || target.primaries == JXL_PRIMARIES_SRGB)) {
        return LoadStatus::Ok;  // sRGB already
    }
    std::size_t iccSize = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &iccSize) ==
            JXL_DEC_SUCCESS &&
        iccSize > 0) {
        m_colour.iccProfile.resize(iccSize);
        if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           m_colour.iccProfile.data(),
                                           iccSize) != JXL_DEC_SUCCESS) {
            m_colour.iccProfile.clear();
        }
    }
    return LoadStatus::Ok;
}

LoadStatus JxlDecoding::OnNeedImageBuffer() {
    JxlDecoder* decoder = m_decoder.get();
    m_sink.bitmap = m_bitmap.get();
    const JxlPixelFormat format{static_cast<std::uint32_t>(m_sink.Channels()),
                                m_sink.toneMapper ? JXL_TYPE_FLOAT : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    if (JxlDecoderSetImageOutCallback(decoder, &format, StoreRow, &m_sink) != JXL_DEC_SUCCESS) {
        return LoadStatus::Damaged;
    }
    if (m_sink.cmyk) {
        const JxlPixelFormat blackFormat{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        m_black.resize(std::size_t{m_info.xsize} * m_info.ysize);
        if (JxlDecoderSetExtraChannelBuffer(decoder, &blackFormat, m_black.data(), m_black.size(),
                                            static_cast<std::uint32_t>(m_blackChannel)) !=
            JXL_DEC_SUCCESS) {
            return LoadStatus::Damaged;
        }
    }
    return LoadStatus::Ok;
}

void JxlDecoding::OnBox() {
    FinishBox();
    JxlBoxType type{};
    if (JxlDecoderGetBoxType(m_decoder.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS ||
        std::memcmp(type, "Exif", 4) != 0 || !m_exif.empty()) {
        return;
    }
    m_readingExif = true;
    m_box.assign(4096, 0);
    JxlDecoderSetBoxBuffer(m_decoder.get(), m_box.data(), m_box.size());
}

void JxlDecoding::FinishBox() {
    if (!m_readingExif) {
        return;
    }
    m_readingExif = false;
    const std::size_t left = JxlDecoderReleaseBoxBuffer(m_decoder.get());
    m_exifSize = m_box.size() - left;
    m_exif = std::move(m_box);
}

void JxlDecoding::FillBlack() {
    if (!m_sink.cmyk) {
        return;
    }
    for (int y = 0; y < m_bitmap->height; ++y) {
        std::uint8_t* row = m_bitmap->TopDownRow(y);
        const std::uint8_t* black = m_black.data() + std::size_t{m_info.xsize} * y;
        for (int x = 0; x < m_bitmap->width; ++x) {
            row[x * 4 + 3] = black[x];
        }
    }
}

}  // namespace

DecodedPicture DecodeJxl(const std::uint8_t* data, std::size_t size,
                         const BackgroundColor& background) {
    return JxlDecoding(data, size, background).Run();
}

}  // namespace fotoshuttle
