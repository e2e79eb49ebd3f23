#pragma once

#include <string>

namespace fotoshuttle::testing {

// Someone else who may write into a shared folder: the system's second local account,
// "nobody". Gives the entry itself (a link, never what it leads to) to that account. False
// when there is no such account or this process may not give files away (only root may).
bool GiveToPeer(const std::string& path);

}  // namespace fotoshuttle::testing
