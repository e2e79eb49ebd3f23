#pragma once

#include <cstdint>
#include <vector>

namespace fotoshuttle {

// HEIF and AVIF pictures may describe their colours by code points instead of an ICC profile
// (colour primaries, transfer characteristics: the numbers of video standards). This makes an
// ICC profile of them, for the same conversion to sRGB as an embedded profile gets. Empty when
// the picture is sRGB in effect (BT.709 or unspecified primaries with an SDR transfer), or the
// code points name nothing we convert.
//
// HDR transfers (PQ, HLG) are tone-mapped into SDR by the profile's curve: the signal's light
// relative to the reference white of 203 cd/m2 is kept up to 0.75 and rolled off above it with
// an extended Reinhard curve that brings the brightest light the signal carries (10000 cd/m2
// for PQ; 1000 cd/m2, the nominal peak, for HLG) to white, so highlights keep their detail and
// the picture is neither clipped nor dark.
std::vector<std::uint8_t> IccProfileForCicp(int colourPrimaries, int transferCharacteristics);

}  // namespace fotoshuttle
