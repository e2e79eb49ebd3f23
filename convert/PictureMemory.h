#pragma once

#include <cstdint>
#include <span>

#include "convert/HiddenOutput.h"

namespace fotoshuttle {

// What converting one picture will hold in memory at its peak, learned from the source's
// header before anything is decoded.
struct PictureMemory {
    // The largest picture the conversion holds (decoded, or resized when that is larger).
    std::uint64_t pictureBytes = 0;
    // Everything held at the peak: file, pictures and the codecs' working memory.
    std::uint64_t peakBytes = 0;
    // The header of a known format could not be read, so nothing is known of its size.
    bool unknown = false;
};

PictureMemory EstimatePictureMemory(const PictureTask& task);

// What the pictures of a batch may hold together: half of the memory the process may take when
// the batch starts (AvailableMemoryBytes). The other half stays with the programs the user runs
// meanwhile, which may grow while the batch goes on, and covers what the estimate leaves out:
// the program itself and what the allocator keeps of pictures already let go.
std::uint64_t BatchMemoryBudget();

// Whether pictures of these needs may be converted at the same time: their peaks together stay
// within the budget, and the size of each is known. A single picture always may, however large.
bool FitWithinBudget(std::span<const PictureMemory> pictures, std::uint64_t budget);

}  // namespace fotoshuttle
