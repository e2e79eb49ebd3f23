#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fotoshuttle {

// What a folder list shows and a conversion works through: every regular file that is neither
// hidden (name begins with ".") nor read-only (owner has no write bit), by name, and every
// subfolder as "[name]". Symbolic links count as what they point to, whoever made them (what
// may be read through one is decided where it is opened); anything else (devices, sockets,
// dangling links) is left out. Sorted case-insensitively (ASCII letters), ties in
// byte order, like a sorted list box. A folder that cannot be read gives an empty listing.
std::vector<std::string> ListFolder(const std::string& folder);

// The same over the whole tree below folder: files by their path below it ("a/b/x.jpg"),
// folders as "[a]" and "[a/b]", each entry by ListFolder's rules, all sorted together by their
// whole text. Hidden folders are left out with everything in them. A link to a folder is listed
// but never entered, so the tree holds nothing outside folder and no loop; nor is the folder
// excluded (by device and inode: the output folder when it lies inside) entered. Every folder
// is reached from folder without passing a link.
std::vector<std::string> ListFolderTree(const std::string& folder,
                                        const std::string& excluded = {});

// The parts of an entry of such a listing: its last name, and the folder it is in ("a/b", empty
// for the top folder). Bracketed folder entries are split the same way.
std::string_view EntryLastName(std::string_view entry);
std::string_view EntryFolder(std::string_view entry);

// The order of the listing: true when a sorts before b.
bool ListBoxOrder(const std::string& a, const std::string& b);

}  // namespace fotoshuttle
