#include "platform/FolderSnapshot.h"

#include <sys/stat.h>

#include "platform/FolderEntries.h"

namespace fotoshuttle {

std::optional<FolderSnapshot> FolderSnapshot::Take(const std::string& folder) {
    FolderSnapshot snapshot;
    if (!snapshot.List(folder, {}, nullptr)) {
        return std::nullopt;
    }
    return snapshot;
}

std::optional<FolderSnapshot> FolderSnapshot::TakeTree(const std::string& folder,
                                                       const std::string& excluded) {
    TreeWalk walk;
    struct stat info {};
    if (!excluded.empty() && ::stat(excluded.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        walk.excluded = FolderIdentity{info.st_dev, info.st_ino};
    }
    if (::stat(folder.c_str(), &info) == 0) {
        walk.met.emplace(info.st_dev, info.st_ino);
    }
    FolderSnapshot snapshot;
    if (!snapshot.List(folder, {}, &walk)) {
        return std::nullopt;
    }
    while (!walk.pending.empty()) {
        const std::string relative = std::move(walk.pending.back());
        walk.pending.pop_back();
        (void)snapshot.List(folder, relative, &walk);
    }
    return snapshot;
}

bool FolderSnapshot::List(const std::string& folder, const std::string& relative, TreeWalk* walk) {
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    const auto add = [&](const char* name, const struct stat* info) {
        Stamp stamp;
        if (info != nullptr) {
            // A subfolder counts only by its name: its own time changes with its content, which
            // counts by itself where it is listed at all.
            stamp.isFolder = S_ISDIR(info->st_mode);
            if (!stamp.isFolder) {
                stamp.size = static_cast<long long>(info->st_size);
                stamp.modified = info->st_mtim;
            }
        }
        if (walk != nullptr && stamp.isFolder) {
            const FolderIdentity identity{info->st_dev, info->st_ino};
            if (walk->excluded == identity) {
                return;
            }
            if (name[0] != '.' && walk->met.insert(identity).second) {
                walk->pending.push_back(prefix + name);
            }
        }
        m_entries.emplace(prefix + name, stamp);
    };
    return VisitFolderEntries(relative.empty() ? folder : folder + "/" + relative,
                              LinkHandling::DoNotFollow, add);
}

bool FolderSnapshot::SameStamp(const Stamp& a, const Stamp& b) {
    return a.isFolder == b.isFolder && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

bool FolderSnapshot::HasNewOrChangedEntries(const FolderSnapshot& earlier) const {
    for (const auto& [name, stamp] : m_entries) {
        auto before = earlier.m_entries.find(name);
        if (before == earlier.m_entries.end() || !SameStamp(before->second, stamp)) {
            return true;
        }
    }
    return false;
}

}  // namespace fotoshuttle
