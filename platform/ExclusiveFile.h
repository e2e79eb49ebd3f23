#pragma once

#include <string>

#include "platform/FileDescriptor.h"

namespace fotoshuttle {

// Opens an existing regular file (never creating or truncating it) with the given access mode
// (O_WRONLY, O_RDWR, ...) and locks it against every other user, as a file opened without
// sharing. No descriptor when the file is missing, not a regular file, a link that may not be
// followed (OpenFollowingOwnLinksOnly), or already open exclusively elsewhere.
FileDescriptor OpenExistingExclusively(const std::string& path, int accessMode);

}  // namespace fotoshuttle
