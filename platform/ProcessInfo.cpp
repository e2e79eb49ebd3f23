#include "platform/ProcessInfo.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace fotoshuttle {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string ReadExecutableLink() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsRunningExecutable(const std::string& path) {
    struct stat running {};
    struct stat named {};
    return ::stat("/proc/self/exe", &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
           running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

}  // namespace

std::string ExecutablePath() {
    std::string path = ReadExecutableLink();
    // An update replaces the file under the running process, and the kernel then marks the
    // link " (deleted)": the program still calls itself by the name it was started under.
    // A file really named so is its own name.
    if (path.ends_with(kDeletedSuffix) && !IsRunningExecutable(path)) {
        path.erase(path.size() - kDeletedSuffix.size());
    }
    return path;
}

std::string ExecutableName() {
    std::string path = ExecutablePath();
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

std::string ExecutableFolder() {
    std::string path = ExecutablePath();
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash);
}

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool MayRunOnMoreThanOneProcessor() {
    return UsableProcessorCount() > 1;
}

int UsableProcessorCount() {
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (::sched_getaffinity(0, sizeof processors, &processors) != 0) {
        return 1;
    }
    return CPU_COUNT(&processors) > 1 ? CPU_COUNT(&processors) : 1;
}

}  // namespace fotoshuttle
