#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/RunIdentity.h"

namespace fotoshuttle {

// The hidden name a picture's output has in the output folder while it is written: it carries
// this run's identity, so that what a killed run leaves is known for its own at the next start
// without any record to keep in step (".fotoshuttle-<run>-<number>.tmp").
std::string TemporaryOutputName(unsigned number);

// The run that made a temporary output of that form, or the partial file the output writer
// left for one (".<temporary>.<...>.part"); none for any other name.
std::optional<RunIdentity> RunOfTemporary(std::string_view entry);

}  // namespace fotoshuttle
