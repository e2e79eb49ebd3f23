#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/convert/BatchConversionFixture.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;
using BatchConversion = BatchConversionFixture;

// Counts how often a file is decoded through the overridable load.
class CountingOperations : public CPictureOperations {
  public:
    LoadResult LoadPictureFile(const std::string& path,
                               const BackgroundColor& background) override {
        ++loads[path];
        return CPictureOperations::LoadPictureFile(path, background);
    }
    std::map<std::string, int> loads;
};

// How often files of a folder are opened, from the kernel's own account (inotify).
class OpenCounter {
  public:
    explicit OpenCounter(const std::string& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Closes are watched too: the kernel folds an event into an identical one just before it.
        ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter() { ::close(m_fd); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    std::map<std::string, int> Opens() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) {
                return m_opens;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && (event->mask & IN_OPEN) != 0) {
                    ++m_opens[event->name];
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int m_fd;
    std::map<std::string, int> m_opens;
};

TEST_F(BatchConversion, ConvertsEligibleNamesOnlyAndDeletesConvertedSources) {
    WritePicture(In("IMG.JPG"), 64, 48);
    WritePicture(In("A.Jpg"), 32, 32);
    const std::string untouched = ReadFile(In("A.Jpg"));

    BatchSummary summary = RunBatch(Options(".png"));

    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(PictureSize(Out("IMG.png")), std::pair(64, 48));
    EXPECT_EQ(ReadFile(Out("IMG.png")).substr(1, 3), "PNG");
    EXPECT_FALSE(Exists(In("IMG.JPG")));
    EXPECT_EQ(ReadFile(In("A.Jpg")), untouched);
    EXPECT_EQ(AllNames(m_out), Names{"IMG.png"});
    EXPECT_EQ(Log(), "");
    // Busy, then the delay, then the folder as it was, worked through in list order.
    EXPECT_EQ(m_waits, std::vector{std::chrono::milliseconds(1500)});
    EXPECT_EQ(m_observer.calls.front(), "busy");
    EXPECT_EQ(m_observer.sourceListings.front(), (Names{"A.Jpg", "IMG.JPG"}));
    ExpectBusyThenRestoredShowingBothFolders();
    EXPECT_EQ(m_observer.outputListings.back(), Names{"IMG.png"});
}

TEST_F(BatchConversion, AFileThatIsNoPictureIsLoggedByItsOutputPathAndKept) {
    WriteFile(In("notes.jpg.txt"), "just some text");

    BatchSummary summary = RunBatch(Options(".bmp"));

    EXPECT_EQ(summary.notConverted, 1);
    EXPECT_EQ(Log(), m_out + "/notes.jpg.bmp" + "は変換できませんでした。" + "\r\n");
    // Delete choice: a failed source is parked while the batch runs and then named as before.
    EXPECT_EQ(m_observer.sourceListings[1], Names{"notes$$$jpg$$$txt"});
    EXPECT_EQ(ReadFile(In("notes.jpg.txt")), "just some text");
    EXPECT_TRUE(AllNames(m_out).empty());
}

// The reason a picture did not load comes with the failed load itself, so a damaged picture
// costs one read and one decode, not a second round to learn why.
TEST_F(BatchConversion, ADamagedPictureIsReadAndDecodedOnce) {
    WritePicture(In("damaged.png"), 40, 30);
    std::string bytes = ReadFile(In("damaged.png"));
    bytes[bytes.size() / 2] ^= 0x5A;  // inside the compressed pixels: a checksum no longer holds
    WriteFile(In("damaged.png"), bytes);
    CountingOperations operations;
    OpenCounter counter(m_in);

    BatchSummary summary = RunBatch(Options(".jpg"), operations);

    EXPECT_EQ(summary.notConverted, 1);
    EXPECT_EQ(Log(), NotConvertedLine("damaged.jpg"));
    EXPECT_EQ(operations.loads, (std::map<std::string, int>{{In("damaged.png"), 1}}));
    EXPECT_EQ(counter.Opens(), (std::map<std::string, int>{{"damaged.png", 1}}));
    EXPECT_EQ(ReadFile(In("damaged.png")), bytes);
}

// The keep choice sets each source aside while the batch runs and then gives exactly that
// source back exactly its name. Names of the user's own that hold the marker are files like
// any other: a picture among them is converted, and none is renamed.
TEST_F(BatchConversion, KeepChoiceGivesBackExactlyTheNamesItSetAside) {
    const struct {
        const char* name;
        bool picture;
        const char* duringTheBatch;
        const char* output;
    } cases[] = {
        {"a.b.jpg", true, "a$$$b$$$jpg", "a.b.gif"},
        {"my$$$photo.jpg", true, "my$$$photo$$$jpg", "my$$$photo.gif"},
        {"notes$$$2024.txt", false, "notes$$$2024.txt", nullptr},
        // What a parked "x.jpg" would be called, but the user's own.
        {"x$$$jpg", false, "x$$$jpg", nullptr},
    };
    Names before;
    Names during;
    Names outputs;
    for (const auto& c : cases) {
        c.picture ? WritePicture(In(c.name), 20, 20) : WriteFile(In(c.name), c.name);
        before.emplace_back(c.name);
        during.emplace_back(c.duringTheBatch);
        if (c.output != nullptr) {
            outputs.emplace_back(c.output);
        }
    }
    std::map<std::string, std::string> contents;
    for (const std::string& name : before) {
        contents[name] = ReadFile(In(name));
    }

    BatchSummary summary = RunBatch(Options(".gif", "nodel"));

    EXPECT_EQ(summary.converted, 2);
    EXPECT_EQ(summary.passes, 1);
    std::sort(during.begin(), during.end());
    Names listed = m_observer.sourceListings[1];
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, during);
    std::sort(before.begin(), before.end());
    EXPECT_EQ(AllNames(m_in), before);
    for (const auto& [name, bytes] : contents) {
        EXPECT_TRUE(Exists(In(name)) && ReadFile(In(name)) == bytes) << name;
    }
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(AllNames(m_out), outputs);
}

TEST_F(BatchConversion, DeleteChoiceRemovesCompanionFilesEvenWhenNothingIsConverted) {
    for (const char* name : {"x.hdr", "x.hdr.bak", "X.HDR", "p$$$jpg", "readme"}) {
        WriteFile(In(name), "x");
    }
    ASSERT_EQ(::chmod(In("x.hdr").c_str(), 0444), 0);  // not listed, so not deleted either

    BatchSummary summary = RunBatch(Options(".jpg"));

    EXPECT_EQ(summary.passes, 0);
    EXPECT_EQ(AllNames(m_in), (Names{"X.HDR", "p$$$jpg", "readme", "x.hdr"}));
    ExpectBusyThenRestoredShowingBothFolders();

    ASSERT_EQ(::chmod(In("x.hdr").c_str(), 0644), 0);
    RunBatch(Options(".jpg"));
    EXPECT_EQ(AllNames(m_in), (Names{"X.HDR", "p$$$jpg", "readme"}));
}

TEST_F(BatchConversion, APictureCopiedInDuringTheBatchIsConvertedByAFurtherPass) {
    WritePicture(In("first.jpg"), 30, 20);
    m_observer.afterSourceListing = [this](std::size_t listing) {
        if (listing == 0) {
            WritePicture(In("late.png"), 10, 12);
        }
    };

    BatchSummary summary = RunBatch(Options(".tif"));

    EXPECT_EQ(summary.passes, 2);
    EXPECT_EQ(summary.converted, 2);
    EXPECT_EQ(PictureSize(Out("late.tif")), std::pair(10, 12));
    EXPECT_EQ(PictureSize(Out("first.tif")), std::pair(30, 20));
    EXPECT_TRUE(AllNames(m_in).empty());
}

TEST_F(BatchConversion, HeritagePassesTheSourceTimesOnAndAFailureLogsTwoLines) {
    WritePicture(In("old.bmp"), 16, 16);
    SetFileTimes(In("old.bmp"), 1000000000);
    WriteFile(In("broken.jpg"), "not a picture");

    BatchSummary summary = RunBatch(Options(".jpg", "nodel", "heritage"));

    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(ModificationSeconds(Out("old.jpg")), 1000000000);
    EXPECT_EQ(Log(), NotConvertedLine("broken.jpg") + TimestampLine("broken.jpg"));
}

TEST_F(BatchConversion, HeritageOnASourceLockedByAnotherProgramLogsOneTimestampLine) {
    WritePicture(In("held.png"), 16, 16);
    const int fd = ::open(In("held.png").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    BatchSummary summary = RunBatch(Options(".bmp", "nodel", "heritage"));
    ::close(fd);

    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(Log(), TimestampLine("held.png"));
    EXPECT_EQ(PictureSize(Out("held.bmp")), std::pair(16, 16));
}

TEST_F(BatchConversion, ResizingUsesTheUpperBoxAsWidthAndTheLowerAsHeight) {
    WritePicture(In("photo.jpg"), 120, 90);
    ConversionOptions options = Options(".png");
    options.resize = "change";
    options.width = 400;
    options.height = 300;

    RunBatch(options);

    EXPECT_EQ(PictureSize(Out("photo.png")), std::pair(400, 300));
}

TEST_F(BatchConversion, AFormatOutsideTheTableConvertsNothingAndKeepsEverySource) {
    for (const char* format : {".emf", "noselection"}) {
        WritePicture(In("keep.jpg"), 16, 16);
        WriteFile(m_log, "");

        BatchSummary summary = RunBatch(Options(format));

        EXPECT_EQ(summary.notConverted, 1) << format;
        EXPECT_EQ(Log(), NotConvertedLine(std::string("keep") + format)) << format;
        EXPECT_EQ(AllNames(m_in), Names{"keep.jpg"}) << format;
        EXPECT_TRUE(AllNames(m_out).empty()) << format;
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
