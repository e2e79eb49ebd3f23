#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fotoshuttle {

// What a folder held at one moment: the names directly in it with each file's size and
// modification time. Comparing two snapshots stands in for change notification where the
// kernel cannot report changes (folders shared over the network).
class FolderSnapshot {
  public:
    // Lists the folder; nullopt when it cannot be read.
    static std::optional<FolderSnapshot> Take(const std::string& folder);

    // Lists the folder and every folder below it, names being paths relative to folder
    // ("a/b/x.jpg"). Links and hidden folders are listed but not entered; the folder that
    // excluded leads to (compared as a folder, not as text; empty: none) is neither listed nor
    // entered. A subfolder that cannot be read is listed without its content; nullopt when
    // folder itself cannot be read.
    static std::optional<FolderSnapshot> TakeTree(const std::string& folder,
                                                  const std::string& excluded);

    // True when this snapshot holds a name the earlier one did not, or a file whose size or
    // modification time differs. Names that went away do not count: removing a file is no
    // reason to convert, and a batch removes its sources itself.
    bool HasNewOrChangedEntries(const FolderSnapshot& earlier) const;

    std::size_t size() const { return m_entries.size(); }

  private:
    struct Stamp {
        bool isFolder = false;
        long long size = 0;
        std::timespec modified{};
    };
    using FolderIdentity = std::pair<dev_t, ino_t>;
    // What a walk down the tree needs besides the snapshot; none when only one folder is listed.
    struct TreeWalk {
        std::optional<FolderIdentity> excluded;
        // Every folder met so far: one that a bind mount shows again below itself is entered
        // once.
        std::set<FolderIdentity> met;
        // Relative paths of folders still to be listed.
        std::vector<std::string> pending;
    };

    // Adds the entries of folder/relative; false when it cannot be read.
    bool List(const std::string& folder, const std::string& relative, TreeWalk* walk);
    static bool SameStamp(const Stamp& a, const Stamp& b);

    std::map<std::string, Stamp> m_entries;
};

}  // namespace fotoshuttle
