#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/codecs/HdrToneMapping.h"

namespace fotoshuttle {

// HEIF and AVIF pictures may describe their colours by code points instead of an ICC profile
// (colour primaries, transfer characteristics: the numbers of video standards, ITU-T H.273).

// An ICC profile of SDR code points, for the same conversion to sRGB as an embedded profile
// gets. Empty when the picture is sRGB in effect (BT.709 or unspecified primaries with an SDR
// transfer), for HDR transfers (which HdrToneMapperForCicp maps) and for code points that name
// nothing we convert.
std::vector<std::uint8_t> IccProfileForCicp(int colourPrimaries, int transferCharacteristics);

// The tone mapper of HDR code points (transfer PQ or HLG, primaries we know), made for integer
// samples of sampleBits bits; nullopt for SDR ones. peakNits: the picture's brightest light
// where the file tells it (content light level), else PQ's 10000.
std::optional<HdrToneMapper> HdrToneMapperForCicp(int colourPrimaries, int transferCharacteristics,
                                                  float peakNits, int sampleBits);

// The chromaticities of a primaries' code point (unspecified ones taken for BT.709's, as
// viewers do); nullopt for a code we do not know.
std::optional<Chromaticities> ChromaticitiesOfCicp(int colourPrimaries);

// PQ's brightest light, taken for a picture's peak where the file does not tell it.
inline constexpr float kPqPeakNits = 10000.0f;

}  // namespace fotoshuttle
