#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "dialog/MenuDlg.h"
#include "dialog/ProcessState.h"
#include "tests/support/RecordingMessageBoxService.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle::testing {

// A control dialog whose picture decoding waits until the test releases it (or a generous
// bound passes, so a test that never releases fails rather than hangs): a batch is then
// certainly still running when the test looks.
class DialogWithHeldDecoding : public CMenuDlg {
  public:
    using CMenuDlg::CMenuDlg;
    LoadResult LoadPictureFile(const std::string& path, const BackgroundColor& background) override;
    void Release();

  private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_isReleased = false;
};

// A control dialog on real folders and an empty error log, initialised as start-up does it,
// with every box recorded.
class DialogFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    virtual CMenuDlg* MakeDialog(const std::string& profilePath, const std::string& logPath) {
        return new CMenuDlg(profilePath, logPath);
    }
    // A JPEG of the given size in the input folder.
    void WriteSourcePicture(const std::string& name, int width, int height);
    void TearDown() override;

    // Clicks 手動で変換 and turns the event loop until that conversion has ended.
    void ConvertNowAndWait();
    // Stops watching and leaves the dialog Idle.
    void StopWatching();
    void StopWatchingAndWaitForTheWatcher();
    std::vector<std::string> ListTexts(const char* listName) const;
    // Boxes the dialog itself showed (the watcher's come from its own thread).
    std::vector<std::string> DialogTexts() const;
    template <typename T>
    T* Control(const char* name) const {
        return m_dialog->findChild<T*>(name);
    }

    // Lines added to the settings file's section, before SetUp reads it.
    std::string m_startUpChoices;
    TempFolder m_folder;
    std::string m_in = m_folder / "in";
    std::string m_out = m_folder / "out";
    std::string m_log = m_folder / "Fotoshuttle_log.txt";
    RecordingMessageBoxService m_boxes;
    CMenuDlg* m_dialog = nullptr;
    std::thread::id m_guiThread = std::this_thread::get_id();
};

}  // namespace fotoshuttle::testing
