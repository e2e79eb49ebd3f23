#include "imaging/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/UnnoticedReading.h"

namespace fotoshuttle {

std::int64_t SourceFile::ReadAt(std::uint64_t offset, void* out, std::size_t length) const {
    // pread takes a signed offset: beyond its range nothing can be read.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return 0;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(descriptor.get(), bytes + done, length - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

LoadStatus OpenSourceFile(const std::string& path, SourceFile& out) {
    out = SourceFile{};
    FileDescriptor file(OpenForUnnoticedReading(path));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return LoadStatus::FileUnreadable;
    }
    out.descriptor = std::move(file);
    out.size = static_cast<std::uint64_t>(info.st_size);
    return LoadStatus::Ok;
}

LoadStatus ReadFileBytes(const SourceFile& file, FileBytes& out) {
    out = FileBytes{};
    if (file.size > kMaxPictureFileBytes) {
        return LoadStatus::TooLarge;
    }
    // One byte more than fstat reported, so a file that grows meanwhile is noticed.
    std::size_t capacity = static_cast<std::size_t>(file.size) + 1;
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[capacity]);
    if (!data) {
        return LoadStatus::OutOfMemory;
    }
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file grew while we read it: take what is there now, up to the limit.
            if (capacity > kMaxPictureFileBytes) {
                return LoadStatus::TooLarge;
            }
            std::size_t grown = capacity * 2;
            std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[grown]);
            if (!bigger) {
                return LoadStatus::OutOfMemory;
            }
            std::memcpy(bigger.get(), data.get(), size);
            data = std::move(bigger);
            capacity = grown;
        }
        const std::int64_t got = file.ReadAt(size, data.get() + size, capacity - size);
        if (got < 0) {
            return LoadStatus::FileUnreadable;
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    out.data = std::move(data);
    out.size = size;
    return LoadStatus::Ok;
}

LoadStatus ReadFileBytes(const std::string& path, FileBytes& out) {
    SourceFile file;
    const LoadStatus opened = OpenSourceFile(path, file);
    return opened == LoadStatus::Ok ? ReadFileBytes(file, out) : opened;
}

}  // namespace fotoshuttle
