/*
 * Sets up a throwaway desktop for tests. The constructor points the XDG variables at folders under
 * m_root and records each variable's earlier value, and the destructor puts those values back.
 * OpenWithRecorder and OpenWithScript write desktop entries, and Associate rewrites mimeapps.list
 * with one default per MIME type. LastOpened reads the symbolic link that the recorder leaves.
 */
#include "tests/support/DesktopAssociations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace fotoshuttle::testing {

DesktopAssociations::DesktopAssociations() {
    // These folders are the ones the variables below name; errors from mkdir are not checked.
    for (const char* folder : {"data", "data/applications", "config"}) {
        ::mkdir((m_root / folder).c_str(), 0700);
    }
    Set("XDG_CURRENT_DESKTOP", "X-Generic");
    Set("XDG_DATA_HOME", (m_root / "data").c_str());
    Set("XDG_DATA_DIRS", (m_root / "data").c_str());
    Set("XDG_CONFIG_HOME", (m_root / "config").c_str());
    Set("XDG_CONFIG_DIRS", (m_root / "config").c_str());
    // A browser is xdg-open's last resort; this one never opens anything.
    Set("BROWSER", "false");
    // xdg-open consults the associations only where it sees a display.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        Set("DISPLAY", ":0");
    }
}

DesktopAssociations::~DesktopAssociations() {
    // Restoring in reverse means a variable set twice ends at the value it had before the first
    // Set.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

// An unset variable is recorded as nullopt, so the destructor unsets it rather than leaving it
// empty.
void DesktopAssociations::Set(const char* name, const char* value) {
    const char* before = std::getenv(name);
    m_saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name, value, 1);
}

// The -f option replaces an earlier link, and -n keeps an existing link to a folder from being
// followed, so each opening overwrites the opened link with the path given as %f.
void DesktopAssociations::OpenWithRecorder(const std::string& mimeType) {
    // The recorder is a link made to whatever path it is given.
    WriteFile(m_root / "data/applications/recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=ln -sfn %f " +
                  (m_root / "opened") + "\n");
    Associate(mimeType, "recorder.desktop");
}

void DesktopAssociations::OpenWithScript(const std::string& mimeType, const std::string& body) {
    // The counter gives each script and entry its own name, so entries written earlier stay in
    // place.
    const std::string name = "script" + std::to_string(++m_scripts);
    const std::string script = m_root / (name + ".sh");
    WriteFile(script, "#!/bin/sh\n" + body + "\n");
    ::chmod(script.c_str(), 0700);
    WriteFile(m_root / ("data/applications/" + name + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script + " %f\n");
    Associate(mimeType, name + ".desktop");
}

void DesktopAssociations::Associate(const std::string& mimeType, const std::string& desktopEntry) {
    // A later association for the same MIME type replaces the earlier one, and the whole list is
    // rewritten each time.
    std::erase_if(m_associations, [&](const auto& entry) { return entry.first == mimeType; });
    m_associations.emplace_back(mimeType, desktopEntry);
    std::string list = "[Default Applications]\n";
    for (const auto& [type, entry] : m_associations) {
        list += type + "=" + entry + "\n";
    }
    WriteFile(m_root / "config/mimeapps.list", list);
}

std::string DesktopAssociations::LastOpened() const {
    char target[4096];
    const ssize_t length = ::readlink((m_root / "opened").c_str(), target, sizeof target);
    // readlink does not add a terminating zero, so only length bytes are taken; no link, meaning
    // nothing was opened, gives an empty string.
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace fotoshuttle::testing
