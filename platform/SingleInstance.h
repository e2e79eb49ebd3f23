#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileDescriptor.h"

class QLocalServer;

namespace fotoshuttle {

// Folder for this logon's single-instance markers: $XDG_RUNTIME_DIR, or else the user's own
// folder under $TMPDIR (/tmp when unset), as PrivateFolderUnder finds it. nullopt when there is
// none to be had.
std::optional<std::string> RuntimeFolder();

// A folder only this user can use, under base: "fotoshuttle-<uid>", or when that name is taken
// by something else (another user's folder, a link, a folder others may write to),
// "fotoshuttle-<uid>-1", "-2" ... Every start walks the names in the same order and takes the
// first that is already the user's own before it makes one, so all starts of one user meet in
// the same folder. nullopt when every name is taken.
std::optional<std::string> PrivateFolderUnder(const std::string& base);

// A lock named after the executable (flock on a file in the runtime folder). The kernel lets
// go of it when the process dies, so a stale file never blocks a start.
class InstanceLock {
  public:
    // Takes the lock if it is free; held reports whether this process now owns it (false also
    // when there is no runtime folder).
    explicit InstanceLock(const std::string& name);

    bool held() const { return m_file.IsOpen(); }

  private:
    FileDescriptor m_file;
};

// A local socket named after a window title: the stand-in for a hidden window other processes
// can find by that title.
class InstanceMarker {
  public:
    explicit InstanceMarker(const std::string& title);
    ~InstanceMarker();
    InstanceMarker(const InstanceMarker&) = delete;
    InstanceMarker& operator=(const InstanceMarker&) = delete;

    // Starts answering under the title; false if a live process already answers under it.
    // Each later start that announces itself runs onAnotherStart, on this thread.
    bool Publish(std::function<void()> onAnotherStart = {});

    // Whether some process answers under the title right now.
    static bool Exists(const std::string& title);
    // Tells the process that answers under the title that the program was started again;
    // false if none answers.
    static bool AnnounceStart(const std::string& title);

  private:
    void Serve();

    std::string m_title;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onAnotherStart;
};

}  // namespace fotoshuttle
