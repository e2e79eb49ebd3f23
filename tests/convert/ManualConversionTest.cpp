#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tests/convert/BatchConversionFixture.h"
#include "tests/support/RecordingMessageBoxService.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;

class ManualConversion : public BatchConversionFixture {
  protected:
    ManualConversion() {
        m_observer.controls.checkedFormats = {".png"};
        m_observer.controls.noResizeSelected = true;
        m_observer.controls.deleteSelected = true;
        m_observer.controls.noInheritSelected = true;
    }

    BatchSummary RunManual() {
        // Whatever a watched batch would use must not matter here.
        BatchConverter converter(m_operations, m_observer, Settings(Options(".gif", "nodel")));
        return converter.RunManual();
    }

    RecordingMessageBoxService m_boxes;
};

TEST_F(ManualConversion, NothingEligibleShowsItsMessageAndChangesNothing) {
    for (const char* name : {"x.hdr", "p$$$jpg", "A.Jpg"}) {
        WriteFile(In(name), "x");
    }

    BatchSummary summary = RunManual();

    EXPECT_FALSE(summary.ran);
    EXPECT_EQ(m_boxes.texts(), Names{"処理対象の画像はありません"});
    EXPECT_EQ(m_observer.calls, (Names{"src", "dst"}));
    EXPECT_EQ(AllNames(m_in), (Names{"A.Jpg", "p$$$jpg", "x.hdr"}));
    EXPECT_TRUE(m_waits.empty());
}

// The setting is the process's, not one of the choices read from the dialog: it decides
// whether a picture below the input folder is something to convert.
TEST_F(ManualConversion, APictureOnlyBelowTheInputFolderIsFoundWithSubfoldersOnly) {
    for (const bool subfolders : {false, true}) {
        SCOPED_TRACE(subfolders);
        const std::size_t boxesBefore = m_boxes.texts().size();
        ASSERT_EQ(::mkdir(In("a").c_str(), 0755), 0);
        WritePicture(In("a/x.jpg"), 12, 10);
        ConversionOptions options = Options(".gif", "nodel");
        options.includeSubfolders = subfolders;

        const BatchSummary summary =
            BatchConverter(m_operations, m_observer, Settings(options)).RunManual();

        EXPECT_EQ(summary.ran, subfolders);
        const Names all = m_boxes.texts();
        const Names boxes(all.begin() + static_cast<std::ptrdiff_t>(boxesBefore), all.end());
        EXPECT_EQ(boxes, subfolders ? Names{} : Names{"処理対象の画像はありません"});
        EXPECT_EQ(AllNames(m_in), Names{"a"});
        EXPECT_EQ(AllNames(In("a")), subfolders ? Names{} : Names{"x.jpg"});
        EXPECT_EQ(PictureSize(Out("a/x.png")), subfolders ? std::pair(12, 10) : std::pair(0, 0));
        std::error_code error;
        std::filesystem::remove_all(In("a"), error);
        std::filesystem::remove_all(Out("a"), error);
    }
}

TEST_F(ManualConversion, AFailingPictureGivesItsLogLineAndThenABoxWithTheSameText) {
    WriteFile(In("broken.jpg"), "no picture");
    WritePicture(In("fine.bmp"), 12, 12);
    std::vector<std::string> logWhenBoxShown;
    m_boxes.SetHook([&](const RecordingMessageBoxService::Shown&) {
        logWhenBoxShown.push_back(Log());
        return BoxAnswer::Ok;
    });

    BatchSummary summary = RunManual();

    const std::string line = NotConvertedLine("broken.png");
    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(Log(), line);
    EXPECT_EQ(m_boxes.texts(), Names{line.substr(0, line.size() - 2)});
    EXPECT_EQ(logWhenBoxShown, Names{line});
    EXPECT_EQ(PictureSize(Out("fine.png")), std::pair(12, 12));
    EXPECT_EQ(AllNames(m_in), Names{"broken.jpg"});
    EXPECT_TRUE(m_waits.empty()) << "a manual conversion has no delay";
    // Only once something is eligible are the choices read and stored, then the dialog is Busy.
    ASSERT_GE(m_observer.calls.size(), 4u);
    EXPECT_EQ(Names(m_observer.calls.begin(), m_observer.calls.begin() + 4),
              (Names{"src", "choices", "store", "busy+convert-now"}));
    ExpectBusyThenRestoredShowingBothFolders("busy+convert-now");
    ASSERT_EQ(m_observer.storedChoices.size(), 1u);
    EXPECT_EQ(m_observer.storedChoices[0].format, ".png");
    EXPECT_EQ(m_observer.storedChoices[0].after, "del");
}

TEST_F(ManualConversion, HeritageFailuresAlsoGetABoxEach) {
    WriteFile(In("broken.tif"), "no picture");
    m_observer.controls.noInheritSelected = false;
    m_observer.controls.inheritSelected = true;

    RunManual();

    const std::string converted = NotConvertedLine("broken.png");
    const std::string timestamp = TimestampLine("broken.tif");
    EXPECT_EQ(Log(), converted + timestamp);
    EXPECT_EQ(m_boxes.texts(), (Names{converted.substr(0, converted.size() - 2),
                                      timestamp.substr(0, timestamp.size() - 2)}));
}

TEST_F(ManualConversion, AMissingChoiceShowsItsMessageAndConvertsNothing) {
    WritePicture(In("wait.jpg"), 12, 12);
    m_observer.controls.resizeSelected = true;
    m_observer.controls.noResizeSelected = false;
    m_observer.controls.sizeUpperText = "100";

    BatchSummary summary = RunManual();

    EXPECT_FALSE(summary.ran);
    EXPECT_EQ(m_boxes.texts(), Names{"変更サイズを入力してください。"});
    EXPECT_EQ(m_observer.calls, (Names{"src", "choices", "store"}));
    EXPECT_EQ(AllNames(m_in), Names{"wait.jpg"});
    EXPECT_TRUE(AllNames(m_out).empty());
    ASSERT_EQ(m_observer.storedChoices.size(), 1u);
    EXPECT_EQ(m_observer.storedChoices[0].resize, "change");
    // What the watcher's batches were converting with stays beyond the refused check.
    EXPECT_EQ(m_observer.storedChoices[0].after, "nodel");
}

}  // namespace
}  // namespace fotoshuttle::testing
