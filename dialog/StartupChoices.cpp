/*
 * Reads the optional start-up choices from the settings section and turns each accepted word into
 * the conversion option value it stands for. ChoiceReader carries one check across all keys: each
 * key that is read records its name and raw text. The first bad value sets the refusal, and after
 * that every later key reads as absent, so the first failure is the one reported. Absent or empty
 * keys leave the StartupChoices defaults untouched. Matching ignores ASCII case, because words are
 * lowered before they are compared.
 */
#include "dialog/StartupChoices.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "convert/ManualChoices.h"
#include "dialog/Settings.h"
#include "imaging/Bitmap.h"
#include "imaging/PictureFormats.h"
#include "platform/IniProfile.h"

namespace fotoshuttle {
namespace {

// Only A to Z change. Other bytes, multibyte UTF-8 ones included, pass through, and the unsigned
// char keeps them from being negative.
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lowered;
}

// Only digits, nothing else; nullopt otherwise or beyond the int range.
std::optional<int> WholeNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // Signs, spaces and empty text are rejected before from_chars, which on its own would accept a
    // leading minus.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // For "99999999999", from_chars reports out of range, so the result is nullopt rather than a
    // wrapped value.
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A format without an output extension or an encoder is never offered and never accepted.
bool IsOutputChoice(const PictureFormat& format) {
    return !format.outputExtension.empty() && format.encode != nullptr;
}

// A format is named by its name or its output extension: "jpeg" and "jpg", "tiff" and "tif".
// Only formats the program can write are choices, so a format counts once its encoder does.
const PictureFormat* OutputFormatNamed(const std::string& word) {
    // The first match in table order wins. The word gets a leading dot before the extension is
    // compared, so "tif" matches ".tif", while ".tif" written in the file becomes "..tif" and does
    // not.
    for (const PictureFormat& format : PictureFormats()) {
        if (IsOutputChoice(format) &&
            (word == Lowered(format.name) || "." + word == Lowered(format.outputExtension))) {
            return &format;
        }
    }
    return nullptr;
}

// Lists names, not extensions, separated by ", ", for the refusal text.
std::string OutputFormatWords() {
    std::string words;
    for (const PictureFormat& format : PictureFormats()) {
        if (IsOutputChoice(format)) {
            words += (words.empty() ? "" : ", ") + Lowered(format.name);
        }
    }
    return words;
}

struct Size {
    int width = 0;
    int height = 0;
};

// WIDTHxHEIGHT, each side at least the dialog's smallest, and together a picture the program
// can make.
std::optional<Size> SizeOf(const std::string& word) {
    // Only the first x splits the word: "800x600x2" leaves "600x2" as the height, which
    // WholeNumber rejects. An upper-case X has already been lowered by Word.
    const std::size_t cross = word.find('x');
    if (cross == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<int> width = WholeNumber(std::string_view(word).substr(0, cross));
    const std::optional<int> height = WholeNumber(std::string_view(word).substr(cross + 1));
    // The product is taken in 64 bits, so large sides cannot overflow: 50000x50000 gives
    // 2500000000, which is beyond the int range.
    if (!width || !height || *width < kSmallestOutputSide || *height < kSmallestOutputSide ||
        static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) >
            kMaxPicturePixels) {
        return std::nullopt;
    }
    return Size{*width, *height};
}

class ChoiceReader {
  public:
    explicit ChoiceReader(const std::string& iniPath) : m_iniPath(iniPath) {}

    // The key's value in lower case, or nullopt when it is absent.
    std::optional<std::string> Word(const char* key) {
        // Once a refusal exists, every key reads as absent, so the first refusal's key and text
        // are never replaced.
        std::string value = ReadProfileString(m_iniPath, kSettingsSection, key);
        if (value.empty() || m_check.refusal) {
            return std::nullopt;
        }
        m_key = key;
        // The value is kept unlowered so that the cause quotes it exactly as written.
        m_value = value;
        return Lowered(value);
    }

    // Must follow a Word call that returned a value, because it reports the key and text that call
    // stored.
    void Refuse(const std::string& usable) {
        m_check.refusal = BadChoiceMessage(m_key);
        m_check.cause = m_key + " \"" + m_value + "\" (from " + m_iniPath + "): use " + usable;
    }

    // One of two words: the first gives first, the second second.
    template <typename Value>
    void Pick(const char* key, const char* firstWord, Value first, const char* secondWord,
              Value second, Value& into) {
        const std::optional<std::string> word = Word(key);
        if (!word) {
            return;
        }
        // Any other word refuses: "yes" for subfolders gives a cause ending in "use on or off".
        if (*word == firstWord || *word == secondWord) {
            into = *word == firstWord ? first : second;
            return;
        }
        Refuse(std::string(firstWord) + " or " + secondWord);
    }

    StartupChoices& choices() { return m_check.choices; }
    // The check is moved out, so the reader must not be used after this call.
    StartupChoicesCheck Result() && { return std::move(m_check); }

  private:
    // This is only a reference, so the reader must not outlive the path it was given.
    const std::string& m_iniPath;
    std::string m_key;
    std::string m_value;
    StartupChoicesCheck m_check;
};

}  // namespace

// Builds the refusal shown to the user from the key name, in the pattern of the fixed settings
// messages.
std::string BadChoiceMessage(const std::string& key) {
    return key + "の設定が正しくありません。起動できません。";
}

StartupChoicesCheck ReadStartupChoices(const std::string& iniPath) {
    ChoiceReader reader(iniPath);
    ConversionOptions& options = reader.choices().options;
    if (const std::optional<std::string> word = reader.Word("format")) {
        if (const PictureFormat* format = OutputFormatNamed(*word)) {
            // The output extension is stored rather than the word, so "jpeg" and "jpg" store the
            // same value.
            options.format = std::string(format->outputExtension);
        } else {
            reader.Refuse("one of " + OutputFormatWords());
        }
    }
    if (const std::optional<std::string> word = reader.Word("size")) {
        if (const std::optional<Size> size = SizeOf(*word)) {
            // A valid size also turns resizing on; without a size key, resize keeps its default.
            options.resize = "change";
            options.width = size->width;
            options.height = size->height;
        } else {
            reader.Refuse("WIDTHxHEIGHT, each side at least " +
                          std::to_string(kSmallestOutputSide) + " pixels, at most " +
                          std::to_string(kMaxPicturePixels) + " pixels in all");
        }
    }
    reader.Pick("source", "delete", std::string("del"), "keep", std::string("nodel"),
                options.after);
    reader.Pick("timestamps", "inherit", std::string("heritage"), "none", std::string("noheritage"),
                options.timestamp);
    // "keep" gives false and "remove" gives true, because the field says whether location data is
    // removed.
    reader.Pick("location", "keep", false, "remove", true, options.removeLocation);
    reader.Pick("subfolders", "on", true, "off", false, options.includeSubfolders);
    if (const std::optional<std::string> word = reader.Word("startbox")) {
        const std::optional<int> seconds = WholeNumber(*word);
        // 0 is refused here; only an absent key leaves startBoxSeconds at its default.
        if (seconds && *seconds >= 1 && *seconds <= kLongestStartBoxSeconds) {
            reader.choices().startBoxSeconds = *seconds;
        } else {
            reader.Refuse("seconds from 1 to " + std::to_string(kLongestStartBoxSeconds));
        }
    }
    return std::move(reader).Result();
}

}  // namespace fotoshuttle
