#include "imaging/codecs/HeifCodec.h"

#include <libheif/heif.h>

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "imaging/DecoderThreads.h"
#include "imaging/codecs/AvifCodec.h"
#include "imaging/codecs/CicpColour.h"
#include "imaging/codecs/CompressionBounds.h"
#include "imaging/codecs/HdrToneMapping.h"
#include "imaging/codecs/HeifHevcDecoding.h"
#include "imaging/codecs/HeifItems.h"
#include "imaging/codecs/HeifPrimaryView.h"
#include "imaging/codecs/HighDepthSamples.h"
#include "imaging/codecs/IsoMedia.h"

namespace fotoshuttle {

namespace {

// libheif limits each side of every picture, not its area. Where our own reading of the
// container has checked every picture the primary needs against the pixel limit, libheif's
// limit stands aside; where it could not, a side of the square of the pixel limit holds.
constexpr int kSquareSide = 16384;
static_assert(std::uint64_t{kSquareSide} * kSquareSide == kMaxPicturePixels);
constexpr int kCheckedSide = std::numeric_limits<int>::max();

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

LoadStatus StatusFromHeif(const heif_error& error) {
    if (error.subcode == heif_suberror_Security_limit_exceeded) {
        return LoadStatus::TooLarge;  // beyond the limit we set
    }
    switch (error.code) {
        case heif_error_Ok:
            return LoadStatus::Ok;
        case heif_error_Memory_allocation_error:
            return LoadStatus::OutOfMemory;
        case heif_error_Unsupported_filetype:
        case heif_error_Unsupported_feature:
            // Also what a missing HEVC decoder gives (heif_suberror_Unsupported_codec).
            return LoadStatus::Unsupported;
        case heif_error_Invalid_input:
            if (error.subcode == heif_suberror_End_of_data) {
                return LoadStatus::Truncated;
            }
            return LoadStatus::Damaged;
        case heif_error_Usage_error:
            // heif_context_get_primary_image_handle on a context without a picture
            return LoadStatus::Damaged;
        default:
            return LoadStatus::Damaged;
    }
}

// A file whose brands name AVIF and none of HEIF's HEVC brands holds AV1-coded pictures.
bool BrandsSayAvif(const std::uint8_t* data, std::size_t size) {
    if (size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0) {
        return false;
    }
    const std::size_t boxSize = std::min<std::size_t>(
        size, std::size_t{data[0]} << 24 | data[1] << 16 | data[2] << 8 | data[3]);
    bool avif = false, hevc = false;
    for (std::size_t at = 8; at + 4 <= boxSize; at += 4) {
        const std::string_view brand(reinterpret_cast<const char*>(data + at), 4);
        if (at == 12) {
            continue;  // the minor version
        }
        avif = avif || brand == "avif" || brand == "avis";
        hevc = hevc || brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" ||
               brand == "heim" || brand == "heis";
    }
    return avif && !hevc;
}

bool IsGreyProfile(const std::vector<std::uint8_t>& icc) {
    return icc.size() >= 20 && std::memcmp(icc.data() + 16, "GRAY", 4) == 0;
}

// The HDR code points of a picture, its peak from its content light level where it tells one.
std::optional<HdrToneMapper> HdrToneMapperFor(const heif_color_profile_nclx& nclx,
                                              const heif_image* image, int sampleBits) {
    float peak = kPqPeakNits;
    if (heif_image_has_content_light_level(image) != 0) {
        heif_content_light_level level{};
        heif_image_get_content_light_level(image, &level);
        if (level.max_content_light_level > 0) {
            peak = level.max_content_light_level;
        }
    }
    return HdrToneMapperForCicp(nclx.color_primaries, nclx.transfer_characteristics, peak,
                                sampleBits);
}

// The picture's colours: its ICC profile, or its code points (those of the coded picture
// where the container has none). HDR code points give the tone mapper that the samples go
// through; SDR ones a profile for the conversion to sRGB.
std::optional<HdrToneMapper> ReadColour(const heif_image_handle* handle, const heif_image* image,
                                        int sampleBits, SourceColour& colour) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        colour.iccProfile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        if (colour.iccProfile.empty() ||
            heif_image_handle_get_raw_color_profile(handle, colour.iccProfile.data()).code !=
                heif_error_Ok) {
            colour.iccProfile.clear();
        }
        colour.grey = IsGreyProfile(colour.iccProfile);
        return std::nullopt;
    }
    heif_color_profile_nclx* raw = nullptr;
    const heif_error error = type == heif_color_profile_type_nclx
                                 ? heif_image_handle_get_nclx_color_profile(handle, &raw)
                                 : heif_image_get_nclx_color_profile(image, &raw);
    // Owned even when libheif reports code points it refuses, or it would leak.
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (error.code != heif_error_Ok || !nclx) {
        return std::nullopt;
    }
    std::optional<HdrToneMapper> toneMapper = HdrToneMapperFor(*nclx, image, sampleBits);
    if (!toneMapper && type == heif_color_profile_type_nclx) {
        colour.iccProfile =
            IccProfileForCicp(nclx->color_primaries, nclx->transfer_characteristics);
    }
    return toneMapper;
}

// The rows of libheif's picture as InterleavedSamples takes them: 8-bit samples interleaved
// by libheif, deep ones from their planes a row at a time.
class SampleRows {
  public:
    // False when a plane is missing, the planes differ in size or depth, or the picture is
    // beyond the pixel limit.
    bool Open(const heif_image* image, bool deep, bool alpha) {
        if (!deep) {
            m_channels = 1;
            m_planes[0] =
                heif_image_get_plane_readonly(image, heif_channel_interleaved, &m_strides[0]);
            m_width = heif_image_get_width(image, heif_channel_interleaved);
            m_height = heif_image_get_height(image, heif_channel_interleaved);
            return m_planes[0] != nullptr && IsAcceptableSize();
        }
        m_channels = alpha ? 4 : 3;
        const heif_channel channels[4] = {heif_channel_R, heif_channel_G, heif_channel_B,
                                          heif_channel_Alpha};
        m_width = heif_image_get_width(image, heif_channel_R);
        m_height = heif_image_get_height(image, heif_channel_R);
        m_bits = heif_image_get_bits_per_pixel_range(image, heif_channel_R);
        for (int c = 0; c < m_channels; ++c) {
            m_planes[c] = heif_image_get_plane_readonly(image, channels[c], &m_strides[c]);
            if (m_planes[c] == nullptr || heif_image_get_width(image, channels[c]) != m_width ||
                heif_image_get_height(image, channels[c]) != m_height ||
                heif_image_get_bits_per_pixel_range(image, channels[c]) != m_bits) {
                return false;
            }
        }
        if (m_bits <= 8 || m_bits > 16 || !IsAcceptableSize()) {
            return false;
        }
        m_row.resize(std::size_t(m_width) * m_channels);
        return true;
    }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Bits() const { return m_bits; }

    // Valid until the next row is asked for.
    const std::uint8_t* Row(int y) {
        if (m_row.empty()) {
            return m_planes[0] + std::size_t(m_strides[0]) * y;
        }
        const std::uint8_t* planes[4] = {};
        for (int c = 0; c < m_channels; ++c) {
            planes[c] = m_planes[c] + std::size_t(m_strides[c]) * y;
        }
        InterleavePlaneRows(planes, m_channels, m_width, m_row.data());
        return reinterpret_cast<const std::uint8_t*>(m_row.data());
    }

  private:
    bool IsAcceptableSize() const {
        return m_width > 0 && m_height > 0 &&
               IsAcceptablePictureSize(std::uint64_t(m_width), std::uint64_t(m_height));
    }

    int m_channels = 0;
    const std::uint8_t* m_planes[4] = {};
    int m_strides[4] = {};
    int m_width = 0;
    int m_height = 0;
    int m_bits = 8;
    std::vector<std::uint16_t> m_row;  // deep samples, interleaved
};

void TakeExif(const heif_image_handle* handle, DecodedPicture& decoded) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) {
        return;
    }
    std::vector<std::uint8_t> payload(heif_image_handle_get_metadata_size(handle, id));
    if (payload.empty() ||
        heif_image_handle_get_metadata(handle, id, payload.data()).code != heif_error_Ok) {
        return;
    }
    const std::span<const std::uint8_t> exif = ExifTiffBlock(payload);
    if (!exif.empty()) {
        decoded.TakeExif(exif.data(), exif.size());
    }
    // libheif has turned the picture by the container's own rotation and mirror, which win
    // over an EXIF orientation: turning it again would turn it twice.
    decoded.orientation = kUpright;
}

// libheif reads the view through these, as it would read a file.
struct ViewReading {
    const HeifPrimaryView* view = nullptr;
    std::int64_t position = 0;

    static std::int64_t Position(void* self) { return static_cast<ViewReading*>(self)->position; }
    static int Read(void* data, std::size_t size, void* self) {
        auto* reading = static_cast<ViewReading*>(self);
        if (reading->position < 0 ||
            !reading->view->Read(std::uint64_t(reading->position), data, size)) {
            return 1;
        }
        reading->position += std::int64_t(size);
        return 0;
    }
    static int Seek(std::int64_t position, void* self) {
        auto* reading = static_cast<ViewReading*>(self);
        if (position < 0 || std::uint64_t(position) > reading->view->Size()) {
            return 1;
        }
        reading->position = position;
        return 0;
    }
    static heif_reader_grow_status WaitForSize(std::int64_t size, void* self) {
        return size >= 0 && std::uint64_t(size) <= static_cast<ViewReading*>(self)->view->Size()
                   ? heif_reader_grow_status_size_reached
                   : heif_reader_grow_status_size_beyond_eof;
    }
};

constexpr heif_reader kViewReader{
    .reader_api_version = 1,
    .get_position = &ViewReading::Position,
    .read = &ViewReading::Read,
    .seek = &ViewReading::Seek,
    .wait_for_file_size = &ViewReading::WaitForSize,
};

LoadStatus StatusOfRefusal(HeifPrimaryView::Refusal refusal) {
    return refusal == HeifPrimaryView::Refusal::TooLarge ? LoadStatus::TooLarge
                                                         : LoadStatus::Damaged;
}

// Without a view (a container our reading cannot follow) libheif reads the file as it stands.
DecodedPicture DecodeThroughLibheif(const std::uint8_t* data, std::size_t size,
                                    const BackgroundColor& background,
                                    const std::optional<HeifPrimaryView>& view);

}  // namespace

DecodedPicture DecodeHeif(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background) {
    if (IsoBoxesEndEarly(data, size)) {
        return LoadFailure(LoadStatus::Truncated);
    }
    if (BrandsSayAvif(data, size)) {
        return DecodeAvif(data, size, background);
    }
    // libheif is handed only what the primary picture needs, so that what stands beside it
    // (gain maps, tone maps, depth, mattes, metadata of several pictures) cannot refuse it.
    const HeifPrimary container = ReadHeifPrimary({data, size});
    if (container.refusal) {
        return LoadFailure(StatusOfRefusal(*container.refusal));
    }
    // Phones' photographs are decoded tile by tile on every free processor; the rest by libheif.
    if (container.items) {
        if (std::optional<DecodedPicture> decoded =
                DecodeHevcPrimary({data, size}, *container.items, container.needed)) {
            return std::move(*decoded);
        }
    }
    return DecodeThroughLibheif(data, size, background, container.view);
}

DecodedPicture DecodeWithLibheif(const std::uint8_t* data, std::size_t size,
                                 const BackgroundColor& background) {
    const HeifPrimary container = ReadHeifPrimary({data, size});
    if (container.refusal) {
        return LoadFailure(StatusOfRefusal(*container.refusal));
    }
    return DecodeThroughLibheif(data, size, background, container.view);
}

namespace {

DecodedPicture DecodeThroughLibheif(const std::uint8_t* data, std::size_t size,
                                    const BackgroundColor& background,
                                    const std::optional<HeifPrimaryView>& view) {
    ViewReading reading{.view = view ? &*view : nullptr};
    // Declared after the reading, so the context that reads through it goes first.
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    heif_context_set_maximum_image_size_limit(context.get(), view ? kCheckedSide : kSquareSide);
    heif_error error =
        view && view->Changed()
            ? heif_context_read_from_reader(context.get(), &kViewReader, &reading, nullptr)
            : heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (error.code != heif_error_Ok) {
        return LoadFailure(StatusFromHeif(error));
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    if (error.code != heif_error_Ok || !handle) {
        return LoadFailure(error.code == heif_error_Ok ? LoadStatus::Damaged
                                                       : StatusFromHeif(error));
    }
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        return LoadFailure(LoadStatus::Damaged);
    }
    if (!IsAcceptablePictureSize(std::uint64_t(width), std::uint64_t(height))) {
        return LoadFailure(LoadStatus::TooLarge);
    }
    // A huge picture in a few bytes is damage: refused before its memory is set aside.
    if (!IsPlausiblyCoded(size, std::uint64_t(width) * std::uint64_t(height))) {
        return LoadFailure(LoadStatus::Damaged);
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    // Deep samples as planes: libheif's interleaved words are the same samples, made in two
    // more steps, each holding one more copy of the picture's samples while it runs.
    const heif_chroma chroma = deep    ? heif_chroma_444
                               : alpha ? heif_chroma_interleaved_RGBA
                                       : heif_chroma_interleaved_RGB;

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(
        heif_decoding_options_alloc());
    heif_image* rawImage = nullptr;
    {
        // Tiles are decoded on threads of libheif's own, within the processors left free.
        const DecoderThreads threads;
        heif_context_set_max_decoding_threads(context.get(),
                                              threads.Count() > 1 ? threads.Count() : 0);
        error =
            heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
    }
    const std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    if (error.code != heif_error_Ok || !image) {
        return LoadFailure(error.code == heif_error_Ok ? LoadStatus::Damaged
                                                       : StatusFromHeif(error));
    }
    SampleRows rows;
    if (!rows.Open(image.get(), deep, alpha)) {
        return LoadFailure(LoadStatus::Damaged);
    }
    BitmapHandle bitmap = CreateBitmap(rows.Width(), rows.Height(), alpha ? 32 : 24);
    if (!bitmap) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    SourceColour colour;
    const std::optional<HdrToneMapper> toneMapper =
        ReadColour(handle.get(), image.get(), rows.Bits(), colour);
    const InterleavedSamples samples{
        .channels = alpha ? 4 : 3,
        .bits = rows.Bits(),
        .premultiplied = alpha && heif_image_is_premultiplied_alpha(image.get()) != 0,
        .toneMapper = toneMapper ? &*toneMapper : nullptr,
    };
    for (int y = 0; y < rows.Height(); ++y) {
        samples.StoreRow(rows.Row(y), rows.Width(), bitmap->TopDownRow(y), background);
    }
    DecodedPicture decoded(LoadResult{std::move(bitmap), LoadStatus::Ok});
    decoded.colour = std::move(colour);
    TakeExif(handle.get(), decoded);
    return decoded;
}

}  // namespace

}  // namespace fotoshuttle
