#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/LoadStatus.h"
#include "platform/FileDescriptor.h"

namespace fotoshuttle {

// A source file open for reading, read piece by piece at any offset. Decoders that can read
// from it hold no copy of the file beside the picture. It is never mapped: a file that its
// writer truncates while it is mapped would fault the process, and sources here are written
// by other programs while we read them.
struct SourceFile {
    FileDescriptor descriptor;
    std::uint64_t size = 0;  // as fstat told it when the file was opened

    // Reads up to length bytes at offset: fewer only where the file ends, -1 on a read error.
    std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t length) const;
};

// Opens a regular file for reading without waiting on a pipe. Ok or FileUnreadable.
LoadStatus OpenSourceFile(const std::string& path, SourceFile& out);

// A whole file read into memory, for the decoders that need all of it at once. They work on
// this copy rather than on a mapping, for the reason above.
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

// Largest file read whole (4 GiB): far beyond any picture within the pixel limit.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{4} << 30;

// Reads the open file whole, from its start. Ok, FileUnreadable, TooLarge or OutOfMemory.
LoadStatus ReadFileBytes(const SourceFile& file, FileBytes& out);
// The same for a file by its name.
LoadStatus ReadFileBytes(const std::string& path, FileBytes& out);

}  // namespace fotoshuttle
