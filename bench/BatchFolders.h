#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fotoshuttle {

// A temporary input folder, output folder and empty error log for a benchmark's batches,
// removed with the object.
struct BatchFolders {
    std::string root;
    std::string in;
    std::string out;
    std::string log;

    BatchFolders() {
        char pattern[] = "/tmp/fotoshuttle-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        in = root + "/in";
        out = root + "/out";
        log = root + "/Fotoshuttle_log.txt";
        ::mkdir(in.c_str(), 0755);
        ::mkdir(out.c_str(), 0755);
        std::fclose(std::fopen(log.c_str(), "w"));
    }
    ~BatchFolders() { std::filesystem::remove_all(root); }
    BatchFolders(const BatchFolders&) = delete;
    BatchFolders& operator=(const BatchFolders&) = delete;
};

// Where picture i of a tree lies below the input folder when the pictures are dealt out in turn
// over folders two levels deep, 32 to a group ("group03/folder0101/").
inline std::string TreeFolderOf(int picture, int folders) {
    const int folder = picture % folders;
    return "group" + std::to_string(folder / 32) + "/folder" + std::to_string(folder) + "/";
}

// Makes the folders of TreeFolderOf below in.
inline void MakeTreeFolders(const std::string& in, int folders) {
    for (int folder = 0; folder < folders; ++folder) {
        const std::string path = in + "/" + TreeFolderOf(folder, folders);
        ::mkdir(path.substr(0, path.find('/', in.size() + 1)).c_str(), 0755);
        ::mkdir(path.c_str(), 0755);
    }
}

}  // namespace fotoshuttle
