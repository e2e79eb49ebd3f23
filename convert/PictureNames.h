#pragma once

#include <string>
#include <string_view>

namespace fotoshuttle {

// The marker that replaces each "." of a kept source's name during a batch, so the parked
// name is no longer eligible.
inline constexpr std::string_view kParkingMarker = "$$$";
// Companion files deleted with their pictures when sources are deleted.
inline constexpr std::string_view kCompanionExtension = ".hdr";

// Each looks at the last name of an entry only: "a.b/x.jpg" is "x.jpg" in the folder "a.b".

// True when the entry text contains one of the input extensions of the format table anywhere,
// all in lower or all in upper case (IMG.jpg and IMG.JPG, not IMG.Jpg). UTF-8 never hides an
// ASCII byte inside a multi-byte character, so a plain byte search is exact.
bool IsEligibleEntry(std::string_view entry);

// The entry with the text from its last "." to the end replaced by format (an output extension);
// without any ".", format is appended.
std::string OutputEntryName(std::string_view entry, std::string_view format);

// Every "." replaced by "$$$". There is no way back from the name alone (a user's own name may
// hold "$$$"): what was parked is given back from the note taken when it was parked.
std::string ParkedEntryName(std::string_view entry);

bool IsCompanionEntry(std::string_view entry);

}  // namespace fotoshuttle
