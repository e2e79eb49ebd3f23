/*
 * Decides, from the last name of an entry alone, whether it is a source to convert or a companion,
 * and derives its output and parked names. The eligible extensions are collected once from the
 * format table, in both cases. The folder part of an entry passes into every derived name
 * unchanged.
 */
#include "convert/PictureNames.h"

#include <vector>

#include "convert/FolderListing.h"
#include "imaging/PictureFormats.h"

namespace fotoshuttle {
namespace {

// Only the bytes a to z change, so the bytes of a multi-byte UTF-8 character pass through
// untouched.
std::string ToUpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// Every input extension of the format table, as written there and in upper case.
const std::vector<std::string>& PictureExtensions() {
    // Built on the first call and kept. Each extension is listed twice, upper case first, so a
    // mixed-case name such as IMG.Jpg matches neither form.
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> all;
        for (const PictureFormat& format : PictureFormats()) {
            for (std::string_view extension : format.inputExtensions) {
                all.push_back(ToUpperAscii(extension));
                all.emplace_back(extension);
            }
        }
        return all;
    }();
    return extensions;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        // The search resumes just past each match, so matches never overlap: "a..b" with "." gives
        // two replacements.
        const std::size_t found = text.find(from, start);
        if (found == std::string_view::npos) {
            result.append(text.substr(start));
            return result;
        }
        result.append(text.substr(start, found - start));
        result.append(to);
        start = found + from.size();
    }
}

}  // namespace

bool IsEligibleEntry(std::string_view entry) {
    const std::string_view name = EntryLastName(entry);
    for (const std::string& extension : PictureExtensions()) {
        if (name.find(extension) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string OutputEntryName(std::string_view entry, std::string_view format) {
    // The dot must lie in the last name. For "a.b/x", nameStart is 4 and the dot at 1 lies before
    // it, so format is appended. With ".png", "a/x.jpg" gives "a/x.png".
    const std::size_t nameStart = entry.size() - EntryLastName(entry).size();
    const std::size_t lastDot = entry.rfind('.');
    const bool hasDot = lastDot != std::string_view::npos && lastDot >= nameStart;
    std::string name(entry.substr(0, hasDot ? lastDot : entry.size()));
    name.append(format);
    return name;
}

std::string ParkedEntryName(std::string_view entry) {
    const std::string_view name = EntryLastName(entry);
    std::string parked(entry.substr(0, entry.size() - name.size()));
    // Only the last name is changed: "a.b/x.jpg" becomes "a.b/x$$$jpg".
    parked.append(ReplaceAll(name, ".", kParkingMarker));
    return parked;
}

bool IsCompanionEntry(std::string_view entry) {
    return EntryLastName(entry).find(kCompanionExtension) != std::string_view::npos;
}

}  // namespace fotoshuttle
