#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>

#include "imaging/FileBytes.h"
#include "imaging/LoadStatus.h"

namespace fotoshuttle {

// The checks a TIFF passes before any pixel memory is set aside, whatever its layout, sample
// format or compression.

// Whether the first directory and every value it points to lie inside the file. Writers
// often put the directory last, so a file still being copied usually fails here first.
bool TiffFirstDirectoryInside(const SourceFile& file);

// Truncated when a strip or tile of the first picture lies beyond the end of the file;
// Damaged when together they hold less coded data than their compression needs for the
// picture at the very least (uncompressed, PackBits, LZW, Deflate, JPEG, CCITT fax); Ok
// otherwise, and where libtiff is left to judge.
LoadStatus CheckTiffStripData(TIFF* tiff, std::uint64_t fileSize);

}  // namespace fotoshuttle
