#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/DecodedPicture.h"
#include "imaging/PixelComposition.h"
#include "imaging/codecs/HeifItems.h"

namespace fotoshuttle {

// The primary picture of a HEIF file as phones write it: HEVC in 8 bits, one coded picture or
// a grid of them, turned by the container's rotation, with an ICC profile or colour code points
// of standard dynamic range. Each tile is decoded by libde265, converted to sRGB and put in its
// turned place as soon as it is decoded, tiles side by side on the processors no other picture
// holds; nothing of the picture is held twice.
//
// Nullopt for every other file (alpha, deeper samples, HDR, mirroring, crops, other codings):
// libheif decodes those. A file this decoder takes but finds damaged gives its failure.
// needed: the items the primary picture needs (ItemsOfPrimaryPicture), the primary first.
std::optional<DecodedPicture> DecodeHevcPrimary(std::span<const std::uint8_t> file,
                                                const HeifItems& items,
                                                const std::vector<HeifItems::ItemId>& needed);

}  // namespace fotoshuttle
