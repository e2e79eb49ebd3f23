#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imaging/Bitmap.h"
#include "imaging/DecodedPicture.h"
#include "imaging/LoadStatus.h"
#include "imaging/OutputFile.h"
#include "imaging/PictureHeader.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

class CPictureOperations;
struct SourceFile;

// The 16-byte identifier by which an encoder is chosen.
struct EncoderId {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const EncoderId&, const EncoderId&) = default;
};

// A decoder gives the pixels as the file stores them, with what the file says about showing
// them; the stages after it (imaging/PictureDecoder.h) make the picture a viewer shows.
using DecodeFunction = DecodedPicture (*)(const std::uint8_t* data, std::size_t size,
                                          const BackgroundColor& background);
// A decoder that reads the open file piece by piece (imaging/FileBytes.h) rather than taking
// it whole, so no copy of the file is held beside the picture it makes.
using FileDecodeFunction = DecodedPicture (*)(const SourceFile& file,
                                              const BackgroundColor& background);
using EncodeFunction = bool (*)(const Bitmap& bitmap, OutputFile& out);
using DimensionsReader = std::optional<PictureDimensions> (*)(const HeaderBytes& file);
using SaveRoutine = int (CPictureOperations::*)(const std::string& path, const Bitmap* bitmap);
// For formats whose files are not told by a fixed prefix (ISO media boxes): whether the data
// is of the format, or could be its beginning.
enum class ContentMatch;
using ContentTest = ContentMatch (*)(const std::uint8_t* data, std::size_t size);

// One picture format, everything the program knows of it in one place: the names it goes by,
// how its files begin, and how it is read and written. Every other list of formats (eligible
// names, the encoder list, the save routines, the output choices) is derived from the table
// of these (PictureFormats), so a new format is one more entry there plus its codec.
struct PictureFormat {
    // Upper case. Also names the dialog's choice button: IDC_FMT_ + name.
    std::string_view name;
    // The output choice's text, which is also the extension of every file written in the
    // format (IMG.jpg); empty for a format that is only read.
    std::string_view outputExtension;
    // Lower case; an input name containing one of them, in lower or in upper case, is a
    // picture to convert. Empty for a format that is only ever written.
    std::span<const std::string_view> inputExtensions;
    std::string_view mimeType;
    // The encoder's identifier; all zero for a format without an encoder.
    EncoderId encoderId;
    // How its files begin; a file that starts with one of them is decoded as this format. '?'
    // stands for any byte (a container's size field).
    std::span<const std::string_view> signatures;
    // Replaces the signatures where set.
    ContentTest contentTest = nullptr;
    // A format is read by one of the two decoders: decodeFile where it is set, else decode
    // over the whole file read into memory. Neither set: never read.
    DecodeFunction decode = nullptr;
    FileDecodeFunction decodeFile = nullptr;
    EncodeFunction encode = nullptr;  // null: no encoder, so its save routine always fails
    // The dialog's overridable routine that writes the format.
    SaveRoutine save = nullptr;
    // Reads the picture's dimensions from the file's header without decoding it.
    DimensionsReader readDimensions = nullptr;
    // The memory a decoding holds besides the file it reads and the picture it makes, and an
    // encoding besides the picture it writes, in sixteenths of the picture's bytes (measured,
    // bench/RESULTS.md): a JPEG decoding needs almost nothing more, a PNG decoding its
    // inflated rows, a PNG encoding its filtered rows and the compressed stream.
    int decodeSixteenths = 16;
    int encodeSixteenths = 16;
    // Whether a save copies the source's EXIF into the file once the encoder has written it.
    // Encoders whose container takes the EXIF as it is assembled (WebP, AVIF) carry it themselves.
    bool keepsCaptureMetadata = false;

    bool Decodes() const { return decode != nullptr || decodeFile != nullptr; }
    // True when the data begins with one of the signatures.
    bool Recognises(const std::uint8_t* data, std::size_t size) const;
};

// Every format, in the order of the dialog's choice buttons: BMP, PNG, GIF, TIFF, JPEG, EMF;
// then the newer formats (HEIF, AVIF, WebP, JPEG XL), of which WebP and AVIF are also output
// choices with buttons of their own; the others are only ever read.
// EMF is a choice and a MIME type only: it has neither decoder nor encoder.
std::span<const PictureFormat> PictureFormats();

// The formats that have an encoder, in the table's order: the encoder list.
std::span<const PictureFormat* const> FormatsWithEncoder();

// The format chosen when the program starts: JPEG.
const PictureFormat& DefaultOutputFormat();

// The format with this output choice text, this encoder or this name, or null.
const PictureFormat* FindFormatByOutputExtension(std::string_view outputExtension);
const PictureFormat* FindFormatByEncoder(const EncoderId& id);
const PictureFormat* FindFormatByName(std::string_view name);

// The readable format whose signature the data begins with, or null.
const PictureFormat* FindFormatByContent(const std::uint8_t* data, std::size_t size);

// True when the data is shorter than some format's signature and matches its beginning: the
// start of a picture whose remaining bytes have not been written yet.
bool IsStartOfSignature(const std::uint8_t* data, std::size_t size);

}  // namespace fotoshuttle
