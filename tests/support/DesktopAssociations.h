#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempFolder.h"

namespace fotoshuttle::testing {

// The desktop as xdg-open sees it while the object lives: a session without a desktop
// environment of its own, no web browser, and no program for any kind of file except those
// given here. It changes this process's environment, which every program started meanwhile
// inherits, and puts it back at the end.
class DesktopAssociations {
  public:
    DesktopAssociations();
    ~DesktopAssociations();
    DesktopAssociations(const DesktopAssociations&) = delete;
    DesktopAssociations& operator=(const DesktopAssociations&) = delete;

    // Files of this MIME type ("inode/directory" for folders) open with a program that notes
    // which path it was given; LastOpened() reads that back.
    void OpenWithRecorder(const std::string& mimeType);
    // Files of this MIME type open with a shell script of this body, which gets the path as $1.
    void OpenWithScript(const std::string& mimeType, const std::string& body);
    // The path the recorder was last given; empty while it was given none.
    std::string LastOpened() const;

  private:
    void Set(const char* name, const char* value);
    void Associate(const std::string& mimeType, const std::string& desktopEntry);

    TempFolder m_root;
    std::vector<std::pair<std::string, std::string>> m_associations;
    int m_scripts = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace fotoshuttle::testing
