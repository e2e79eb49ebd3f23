#include "fuzz/ScratchFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/FileDescriptor.h"

namespace fotoshuttle::fuzzing {
namespace {

const std::string* g_scratchFolder = nullptr;

void RemoveScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(*g_scratchFolder, error);
}

}  // namespace

const std::string& ScratchFolder() {
    if (g_scratchFolder == nullptr) {
        std::error_code error;
        const std::string base =
            std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/fotoshuttle-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "fuzz: no scratch folder\n");
            std::abort();
        }
        g_scratchFolder = new std::string(pattern);
        std::atexit(RemoveScratchFolder);
    }
    return *g_scratchFolder;
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::string path = ScratchFolder() + "/" + name;
    const FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.IsOpen() ||
        !WriteAll(file.get(), std::string_view(reinterpret_cast<const char*>(data), size))) {
        return {};
    }
    return path;
}

}  // namespace fotoshuttle::fuzzing
