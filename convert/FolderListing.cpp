#include "convert/FolderListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "convert/ReachedEntry.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderEntries.h"

namespace fotoshuttle {
namespace {

char FoldAsciiCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Appended piece by piece: "[" + std::string(name) draws a false -Wrestrict from GCC 12's
// optimiser in Release builds.
std::string BracketedFolderName(std::string_view name) {
    std::string bracketed(1, '[');
    bracketed.append(name);
    bracketed.push_back(']');
    return bracketed;
}

bool IsListedFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0;
}

}  // namespace

bool ListBoxOrder(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto fa = static_cast<unsigned char>(FoldAsciiCase(a[i]));
        const auto fb = static_cast<unsigned char>(FoldAsciiCase(b[i]));
        if (fa != fb) {
            return fa < fb;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> entries;
    VisitFolderEntries(folder, LinkHandling::Follow,
                       [&](const char* name, const struct stat* info) {
                           if (name[0] == '.' || info == nullptr) {
                               return;
                           }
                           if (S_ISDIR(info->st_mode)) {
                               entries.push_back(BracketedFolderName(name));
                           } else if (IsListedFile(*info)) {
                               entries.emplace_back(name);
                           }
                       });
    std::sort(entries.begin(), entries.end(), ListBoxOrder);
    return entries;
}

std::vector<std::string> ListFolderTree(const std::string& folder, const std::string& excluded) {
    std::vector<std::string> entries;
    const FileDescriptor top(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat topInfo {};
    if (!top.IsOpen() || ::fstat(top.get(), &topInfo) != 0) {
        return entries;
    }
    // Each folder is read once: a bind mount of a folder into itself ends here too.
    std::set<std::pair<dev_t, ino_t>> entered;
    entered.insert({topInfo.st_dev, topInfo.st_ino});
    struct stat excludedInfo {};
    if (!excluded.empty() && ::stat(excluded.c_str(), &excludedInfo) == 0) {
        entered.insert({excludedInfo.st_dev, excludedInfo.st_ino});
    }
    // Folders still to read, by their path below the top; each is opened from the top when its
    // turn comes, so a few descriptors are open at a time however wide or deep the tree is.
    std::vector<std::string> toRead{std::string()};
    while (!toRead.empty()) {
        const std::string relative = std::move(toRead.back());
        toRead.pop_back();
        const FileDescriptor here = OpenFolderBelow(top.get(), relative, O_PATH);
        if (!here.IsOpen()) {
            continue;
        }
        const std::string prefix = relative.empty() ? relative : relative + "/";
        VisitFolderEntries(
            DescriptorPath(here.get()), LinkHandling::Follow,
            [&](const char* name, const struct stat* info) {
                if (name[0] == '.' || info == nullptr) {
                    return;
                }
                std::string path = prefix + name;
                if (S_ISDIR(info->st_mode)) {
                    entries.push_back(BracketedFolderName(path));
                    struct stat own {};
                    if (::fstatat(here.get(), name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(own.st_mode) && entered.insert({own.st_dev, own.st_ino}).second) {
                        toRead.push_back(std::move(path));
                    }
                } else if (IsListedFile(*info)) {
                    entries.push_back(std::move(path));
                }
            });
    }
    std::sort(entries.begin(), entries.end(), ListBoxOrder);
    return entries;
}

std::string_view EntryLastName(std::string_view entry) {
    const std::size_t slash = entry.rfind('/');
    return slash == std::string_view::npos ? entry : entry.substr(slash + 1);
}

std::string_view EntryFolder(std::string_view entry) {
    const std::size_t slash = entry.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash);
}

}  // namespace fotoshuttle
