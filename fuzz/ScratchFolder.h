#pragma once

// Files the targets hand to the program as a batch would: real files in a folder of their own,
// never the /proc link of a descriptor, which the program does not follow (it is a link that
// does not lead to a file of a folder).
#include <cstddef>
#include <cstdint>
#include <string>

namespace fotoshuttle::fuzzing {

// A folder for this process, in memory (/dev/shm where there is one), removed at exit.
const std::string& ScratchFolder();

// The bytes written as the file `name` of the scratch folder, replacing what it held; its
// path, or an empty text when it could not be written.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

}  // namespace fotoshuttle::fuzzing
