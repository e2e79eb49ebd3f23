#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fotoshuttle {

// What an HEVC decoder configuration ("hvcC" property of a HEIF item) holds: the parameter
// sets to hand the decoder before the coded data, and how the data's NAL units are delimited.
struct HevcConfiguration {
    int chromaFormat = 1;  // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int lumaBits = 8;
    int chromaBits = 8;
    int lengthBytes = 4;  // of each NAL unit's size in the coded data
    std::vector<std::span<const std::uint8_t>> parameterSets;  // VPS, SPS, PPS ... in order
};

// From the contents of an "hvcC" box (after its header); nullopt when they do not add up.
std::optional<HevcConfiguration> ReadHevcConfiguration(std::span<const std::uint8_t> contents);

// The sizes a sequence parameter set declares, read before anything is allocated for them.
struct HevcPictureSize {
    std::uint32_t width = 0;  // coded luma samples, before the conformance window
    std::uint32_t height = 0;
};

// Nullopt when the NAL unit is no SPS or cannot be read.
std::optional<HevcPictureSize> ReadHevcSpsSize(std::span<const std::uint8_t> nal);

// The type of an HEVC NAL unit (VPS 32, SPS 33, PPS 34 ...); -1 when too short.
int HevcNalType(std::span<const std::uint8_t> nal);

// The NAL units of coded data whose units each begin with their size in lengthBytes bytes;
// nullopt when a size runs beyond the data.
std::optional<std::vector<std::span<const std::uint8_t>>> SplitHevcNalUnits(
    std::span<const std::uint8_t> data, int lengthBytes);

}  // namespace fotoshuttle
