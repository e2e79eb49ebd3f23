// A tree with more folders than the system lets one user watch: the folders beyond the limit are
// looked through at every time-out, so everything is still converted, and the log says so once.
// The limit is the kernel's own, lowered in a user namespace of the test's own, where it counts
// for this process alone.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/dialog/DialogFixture.h"
#include "tests/support/EventLoopWait.h"

namespace fotoshuttle {
namespace {

constexpr const char* kInsideMarker = "FOTOSHUTTLE_TEST_LOWERED_WATCH_LIMIT";
constexpr int kWatchLimit = 12;
constexpr int kFolders = 30;

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class TreeBeyondTheWatchLimit : public testing::DialogFixture {
  protected:
    void SetUp() override {
        m_inside = std::getenv(kInsideMarker) != nullptr;
        if (m_inside) {
            m_startUpChoices = "subfolders=on\n";
            DialogFixture::SetUp();
        }
    }
    void TearDown() override {
        if (m_inside) {
            DialogFixture::TearDown();
        }
    }
    bool m_inside = false;
};

TEST_F(TreeBeyondTheWatchLimit, EveryFolderIsStillConvertedByListing) {
    if (!m_inside) {
        // The same test again, in a user namespace whose watch limit is low.
        std::error_code error;
        const std::string program = std::filesystem::read_symlink("/proc/self/exe", error);
        ASSERT_FALSE(error);
        const std::string command = "unshare --user --map-root-user sh -c 'echo " +
                                    std::to_string(kWatchLimit) +
                                    " > /proc/sys/user/max_inotify_watches && exec \"$0\" "
                                    "--gtest_filter=TreeBeyondTheWatchLimit.*' \"" +
                                    program + "\"";
        ::setenv(kInsideMarker, "1", 1);
        const int status = std::system(command.c_str());
        ::unsetenv(kInsideMarker);
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 0) << command;
        return;
    }
    ASSERT_EQ(ReadWhole("/proc/sys/user/max_inotify_watches"), std::to_string(kWatchLimit) + "\n");
    ASSERT_TRUE(testing::WaitUntil([&] { return m_boxes.texts().size() >= 1; }, 10000));
    // The folders first, one after another: the first ones get the watches there are, the
    // watcher meets the limit on the later ones, and says so.
    for (int n = 0; n < kFolders; ++n) {
        ::mkdir((m_in + "/folder" + std::to_string(n)).c_str(), 0700);
    }
    EXPECT_TRUE(testing::WaitUntil([&] { return !ReadWhole(m_log).empty(); }, 20000));
    EXPECT_EQ(ReadWhole(m_log),
              "監視できるフォルダの数が上限に達しました。"
              "監視できないサブフォルダは一定時間ごとに一覧して変換します。\r\n");
    // The batch the new folders started finds nothing; once it is over, pictures only where no
    // watch could go: nothing but the periodic listing finds them.
    testing::WaitUntil([&] { return m_dialog->isConverting(); }, 5000);
    ASSERT_TRUE(testing::WaitUntil([&] { return !m_dialog->isConverting(); }, 20000));
    for (int n = kWatchLimit; n < kFolders; ++n) {
        WriteSourcePicture("folder" + std::to_string(n) + "/picture.jpg", 16, 16);
    }
    for (int n = kWatchLimit; n < kFolders; ++n) {
        const std::string output = m_out + "/folder" + std::to_string(n) + "/picture.jpg";
        EXPECT_TRUE(testing::WaitUntil([&] { return testing::Exists(output); }, 60000)) << output;
    }
    EXPECT_EQ(ReadWhole(m_log).size(), std::string_view("監視できるフォルダの数が上限に達しました。"
                                                        "監視できないサブフォルダは一定時間ごとに"
                                                        "一覧して変換します。\r\n")
                                           .size());
}

}  // namespace
}  // namespace fotoshuttle
