#include "convert/FolderListing.h"

#include <algorithm>

#include "platform/FolderEntries.h"

namespace fotoshuttle {
namespace {

char FoldAsciiCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Appended piece by piece: "[" + std::string(name) draws a false -Wrestrict from GCC 12's
// optimiser in Release builds.
std::string BracketedFolderName(const char* name) {
    std::string bracketed(1, '[');
    bracketed.append(name);
    bracketed.push_back(']');
    return bracketed;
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
                           } else if (S_ISREG(info->st_mode) && (info->st_mode & S_IWUSR) != 0) {
                               entries.emplace_back(name);
                           }
                       });
    std::sort(entries.begin(), entries.end(), ListBoxOrder);
    return entries;
}

}  // namespace fotoshuttle
