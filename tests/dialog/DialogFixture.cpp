/*
 * Sets up a control dialog on real input and output folders in a temporary folder, with an empty
 * error log and a settings file naming those folders, then tears it down once every folder watcher
 * has ended. SetUp creates the dialog through the overridable MakeDialog and stores it in
 * g_pMenuDlg, which TearDown and ConvertNowAndWait read later. DialogWithHeldDecoding holds each
 * picture load on a condition variable until Release is called or 20 seconds pass. The remaining
 * helpers click dialog buttons and turn the event loop until a batch or the watcher has finished.
 */
#include "tests/dialog/DialogFixture.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "tests/support/EventLoopWait.h"
#include "watch/FolderWatcher.h"

namespace fotoshuttle::testing {

void DialogFixture::SetUp() {
    ::mkdir(m_in.c_str(), 0700);
    ::mkdir(m_out.c_str(), 0700);
    WriteFile(m_log, "");
    WriteFile(m_folder / "Fotoshuttle.ini",
              "[ProgramData]\nsrc_folder=" + m_in + "\ndst_folder=" + m_out +
                  "\nduration=1000\ndelaytime=1000\n" + m_startUpChoices);
    g_bStopWatch.store(0);
    // A manual conversion of an earlier test stored its choices process-wide.
    StoreConversionOptions(ConversionOptions{});
    m_dialog = MakeDialog(m_folder / "Fotoshuttle.ini", m_log);
    // Published before Create, so anything Create starts already finds the dialog here.
    g_pMenuDlg = m_dialog;
    m_dialog->Create();
}

void DialogFixture::TearDown() {
    // The global is checked rather than m_dialog, because it can be null by now, as
    // ConvertNowAndWait also allows.
    if (g_pMenuDlg != nullptr) {
        g_pMenuDlg->OnStop();
        // Every watcher a test started, replaced ones too, sees the stop and says goodbye from
        // its own thread; the folders and the box recorder must outlive all of them.
        EXPECT_TRUE(WaitUntil([] { return LiveWatcherCount() == 0; }, 5000));
        g_pMenuDlg->ReleaseWhenIdle({});
    }
}

void DialogFixture::WriteSourcePicture(const std::string& name, int width, int height) {
    BitmapHandle picture = CreateBitmap(width, height, 24);
    ASSERT_TRUE(picture);
    for (std::size_t i = 0; i < picture->PixelBytes(); ++i) {
        // Fills the bytes with a pattern that wraps at 256: for example, byte 37 gets 259, stored
        // as 3.
        picture->pixels[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_EQ(CPictureOperations().SaveAsJpeg(m_in + "/" + name, picture.get()), 1);
}

LoadResult DialogWithHeldDecoding::LoadPictureFile(const std::string& path,
                                                   const BackgroundColor& background) {
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers a Release made before the wait starts. After 20 seconds the load
        // goes ahead anyway, so a test that never releases fails instead of hanging.
        m_released.wait_for(lock, std::chrono::seconds(20), [this] { return m_isReleased; });
    }
    return CMenuDlg::LoadPictureFile(path, background);
}

void DialogWithHeldDecoding::Release() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the same mutex the waiter checks, so the waiter cannot miss it
        // between its check and its sleep.
        m_isReleased = true;
    }
    m_released.notify_all();
}

void DialogFixture::ConvertNowAndWait() {
    Control<QPushButton>("IDC_CONVERT_NOW")->click();
    EXPECT_TRUE(WaitUntil([] { return g_pMenuDlg == nullptr || !g_pMenuDlg->isConverting(); }));
}

void DialogFixture::StopWatching() {
    Control<QPushButton>("IDC_STOP")->click();
}

void DialogFixture::StopWatchingAndWaitForTheWatcher() {
    StopWatching();
    // The watcher says goodbye, then takes its stop file away.
    ASSERT_TRUE(WaitUntil([&] { return !Exists(m_in + "/FORSTOP"); }, 5000));
}

std::vector<std::string> DialogFixture::DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto& shown : m_boxes.shown()) {
        // m_guiThread is captured when the fixture is built, so boxes raised from any other thread
        // are left out.
        if (shown.thread == m_guiThread) {
            texts.push_back(shown.text);
        }
    }
    return texts;
}

std::vector<std::string> DialogFixture::ListTexts(const char* listName) const {
    std::vector<std::string> texts;
    auto* list = Control<QListWidget>(listName);
    for (int i = 0; i < list->count(); ++i) {
        texts.push_back(list->item(i)->text().toStdString());
    }
    return texts;
}

}  // namespace fotoshuttle::testing
