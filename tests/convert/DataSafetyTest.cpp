#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <functional>
#include <utility>

#include "tests/convert/BatchConversionFixture.h"
#include "tests/support/Privileges.h"
#include "tests/support/RecordingMessageBoxService.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;
using DataSafety = BatchConversionFixture;

// Picture operations of a dialog whose input folder another program writes to while the batch
// reads it: once the picture at trigger has been loaded, write runs (on the thread that loaded).
class OperationsWithAWriterBehind : public CPictureOperations {
  public:
    OperationsWithAWriterBehind(std::string trigger, std::function<void()> write)
        : m_trigger(std::move(trigger)), m_write(std::move(write)) {}
    // Writes a new picture of the given size to target.
    OperationsWithAWriterBehind(std::string trigger, std::string target, int width, int height)
        : OperationsWithAWriterBehind(std::move(trigger),
                                      [=] { WritePicture(target, width, height); }) {}
    LoadResult LoadPictureFile(const std::string& path,
                               const BackgroundColor& background) override {
        LoadResult loaded = CPictureOperations::LoadPictureFile(path, background);
        if (path == m_trigger && !m_written.exchange(true)) {
            m_write();
        }
        return loaded;
    }

  private:
    std::string m_trigger;
    std::function<void()> m_write;
    std::atomic<bool> m_written{false};
};

// Three pictures whose BMP outputs need about 270 KB each.
void WriteThreeSources(BatchConversionFixture& f) {
    for (const char* name : {"one.jpg", "two.png", "three.gif"}) {
        WritePicture(f.In(name), 300, 300);
    }
}

void ExpectNothingConvertedAndEverySourceKept(BatchConversionFixture& f) {
    EXPECT_EQ(f.Log(), f.NotConvertedLine("one.bmp") + f.NotConvertedLine("three.bmp") +
                           f.NotConvertedLine("two.bmp"));
    EXPECT_EQ(AllNames(f.m_in), (Names{"one.jpg", "three.gif", "two.png"}));
    EXPECT_TRUE(AllNames(f.m_out).empty()) << "no partial or temporary file may stay behind";
}

TEST_F(DataSafety, AFullOutputDiskLogsEveryPictureAndKeepsEverySource) {
    if (::mount("tmpfs", m_out.c_str(), "tmpfs", 0, "size=100k") != 0) {
        ASSERT_NE(::geteuid(), 0u) << "root cannot mount a small tmpfs here";
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    WriteThreeSources(*this);

    BatchSummary summary = RunBatch(Options(".bmp"));

    EXPECT_EQ(summary.notConverted, 3);
    ExpectNothingConvertedAndEverySourceKept(*this);
    ::umount(m_out.c_str());
}

TEST_F(DataSafety, AReadOnlyOutputFolderLogsEveryPictureAndKeepsEverySource) {
    ASSERT_EQ(::chmod(m_out.c_str(), 0555), 0);
    // Root too: the tests run without the capabilities that override permission bits.
    ASSERT_NE(::faccessat(AT_FDCWD, m_out.c_str(), W_OK, AT_EACCESS), 0)
        << "permission bits are not enforced for this user";
    WriteThreeSources(*this);

    RunBatch(Options(".bmp"));

    ExpectNothingConvertedAndEverySourceKept(*this);
    ::chmod(m_out.c_str(), 0755);
}

TEST_F(DataSafety, DeleteChoiceNeverDeletesASourceWhoseSaveFailed) {
    WritePicture(In("good.jpg"), 16, 16);
    WriteFile(In("bad.png"), "\x89PNG but nothing after");
    WriteFile(In("bad.hdr"), "companion");

    BatchSummary summary = RunBatch(Options(".jpg"));

    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(Log(), NotConvertedLine("bad.jpg"));
    EXPECT_EQ(m_observer.sourceListings[1], (Names{"bad$$$png", "bad.hdr"}));
    EXPECT_EQ(AllNames(m_in), Names{"bad.png"});
    EXPECT_EQ(ReadFile(In("bad.png")), "\x89PNG but nothing after");
}

TEST_F(DataSafety, TwoSourcesForOneOutputNameConvertTheFirstAndKeepTheSecond) {
    WritePicture(In("a.jpg"), 40, 30);
    WritePicture(In("a.png"), 10, 10);
    const std::string second = ReadFile(In("a.png"));

    BatchSummary summary = RunBatch(Options(".bmp"));

    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(summary.notConverted, 1);
    EXPECT_EQ(PictureSize(Out("a.bmp")), std::pair(40, 30));
    EXPECT_EQ(Log(), NotConvertedLine("a.bmp"));
    EXPECT_EQ(AllNames(m_in), Names{"a.png"});
    EXPECT_EQ(ReadFile(In("a.png")), second);
}

TEST_F(DataSafety, ASourceCopiedAgainUnderItsNameReplacesItsOwnOutput) {
    // The copy comes once zz.jpg is read, which must be after again.jpg is done with: one
    // picture at a time.
    m_picturesInFlight = 1;
    WritePicture(In("again.jpg"), 20, 20);
    WritePicture(In("zz.jpg"), 8, 8);
    // Copied in again after the first copy was converted and deleted.
    OperationsWithAWriterBehind operations(In("zz.jpg"), In("again.jpg"), 24, 18);

    BatchSummary summary = RunBatch(Options(".png"), operations);

    EXPECT_EQ(summary.passes, 2);
    EXPECT_EQ(summary.converted, 3);
    EXPECT_EQ(PictureSize(Out("again.png")), std::pair(24, 18));
    EXPECT_EQ(Log(), "");
}

TEST_F(DataSafety, AnEntryThatCanBeNeitherDeletedNorParkedEndsTheBatch) {
    struct Case {
        const char* what;
        const char* after;
        std::function<void(BatchConversionFixture&)> prepare;
        Names inputAfterwards;
        int converted;
    };
    const Case cases[] = {
        {"a subfolder with a picture extension", "del",
         [](BatchConversionFixture& f) { ::mkdir(f.In("album.jpg").c_str(), 0755); },
         Names{"album.jpg"}, 0},
        {"a parked name that already exists", "nodel",
         [](BatchConversionFixture& f) {
             WritePicture(f.In("p.jpg"), 16, 16);
             WriteFile(f.In("p$$$jpg"), "someone else's");
         },
         Names{"p$$$jpg", "p.jpg"}, 1},
        {"a source in a folder without write permission", "del",
         [](BatchConversionFixture& f) {
             WritePicture(f.In("locked.jpg"), 16, 16);
             ::chmod(f.m_in.c_str(), 0555);
         },
         Names{"locked.jpg"}, 1},
    };
    for (const Case& c : cases) {
        TempFolder fresh;
        m_in = fresh / "in";
        m_out = fresh / "out";
        ::mkdir(m_in.c_str(), 0755);
        ::mkdir(m_out.c_str(), 0755);
        c.prepare(*this);

        BatchSummary summary = RunBatch(Options(".png", c.after));

        EXPECT_EQ(summary.passes, 1) << c.what;
        EXPECT_EQ(summary.converted, c.converted) << c.what;
        EXPECT_EQ(AllNames(m_in), c.inputAfterwards) << c.what;
        ::chmod(m_in.c_str(), 0755);
    }
}

TEST_F(DataSafety, AnOutputThatWouldBeTheSourceItselfIsNotWritten) {
    m_out = m_in + "/";  // the same folder, spelt differently
    WritePicture(In("same.png"), 16, 16);
    WritePicture(In("other.jpg"), 16, 16);
    WritePicture(In("other.png"), 8, 8);
    const std::string samePicture = ReadFile(In("same.png"));
    const std::string otherPicture = ReadFile(In("other.png"));

    BatchSummary summary = RunBatch(Options(".png"));

    EXPECT_EQ(summary.converted, 0);
    // other.jpg would replace the input picture other.png, which is then itself its own output.
    EXPECT_EQ(Log(), NotConvertedLine("other.png") + NotConvertedLine("other.png") +
                         NotConvertedLine("same.png"));
    EXPECT_EQ(AllNames(m_in), (Names{"other.jpg", "other.png", "same.png"}));
    EXPECT_EQ(ReadFile(In("same.png")), samePicture);
    EXPECT_EQ(ReadFile(In("other.png")), otherPicture);
}

// The bytes of a complete JPEG, and its first half written where the batch finds it.
std::string WriteHalfAPicture(BatchConversionFixture& f, const std::string& name) {
    const std::string whole = f.m_root / "whole.jpg";
    WritePicture(whole, 200, 100);
    const std::string bytes = ReadFile(whole);
    ::unlink(whole.c_str());
    WriteFile(f.In(name), bytes.substr(0, bytes.size() / 2));
    return bytes;
}

TEST_F(DataSafety, APictureStillBeingWrittenIsConvertedOnceItIsComplete) {
    const std::string bytes = WriteHalfAPicture(*this, "arriving.jpg");
    // The copy finishes while the batch waits for it.
    m_onWait = [&](std::chrono::milliseconds duration) {
        if (duration == std::chrono::milliseconds(5)) {
            WriteFile(In("arriving.jpg"), bytes);
        }
    };

    BatchSummary summary = RunBatch(Options(".png"));

    EXPECT_EQ(summary.deferred, 1);
    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(PictureSize(Out("arriving.png")), std::pair(200, 100));
    EXPECT_FALSE(Exists(In("arriving.jpg")));
    EXPECT_EQ(Log(), "");
}

TEST_F(DataSafety, APictureThatStaysTruncatedIsLoggedAndNeverDeleted) {
    const std::string bytes = WriteHalfAPicture(*this, "cut.jpg");
    const std::string half = ReadFile(In("cut.jpg"));

    BatchSummary summary = RunBatch(Options(".png"));

    EXPECT_EQ(summary.deferred, 1);
    EXPECT_EQ(summary.notConverted, 1);
    EXPECT_EQ(Log(), NotConvertedLine("cut.png"));
    EXPECT_EQ(ReadFile(In("cut.jpg")), half);
    EXPECT_TRUE(AllNames(m_out).empty());
}

TEST_F(DataSafety, ASourceChangedDuringItsConversionIsConvertedAgainAfterwards) {
    WritePicture(In("changing.png"), 16, 16);
    OperationsWithAWriterBehind operations(In("changing.png"), In("changing.png"), 64, 64);

    BatchSummary summary = RunBatch(Options(".jpg"), operations);

    EXPECT_EQ(summary.deferred, 1);
    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(PictureSize(Out("changing.jpg")), std::pair(64, 64));
    EXPECT_FALSE(Exists(In("changing.png")));
}

// Rewrites a file in place as `cp --preserve=timestamps` does: same inode, and with bytes of
// the same size, nothing but the change time tells the new content from the old.
void RewriteKeepingTimes(const std::string& path, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
    // The kernel stamps changes with its coarse clock: let it move past the old change time.
    for (timespec now{};
         ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
         (now.tv_sec < before.st_ctim.tv_sec ||
          (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec <= before.st_ctim.tv_nsec));) {
        std::this_thread::yield();
    }
    WriteFile(path, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(DataSafety, ASameSizeRewriteWithItsTimesKeptIsConvertedFromTheNewContent) {
    // 16 x 32 and 32 x 16 pixels make BMP files of one size.
    TempFolder elsewhere;
    WritePicture(elsewhere / "turned.bmp", 32, 16);
    const std::string turned = ReadFile(elsewhere / "turned.bmp");
    // One at a time the change shows at the publish; with two, the second picture is read
    // ahead of its turn and the change shows when its turn comes.
    for (const int inFlight : {1, 2}) {
        SCOPED_TRACE(inFlight);
        m_picturesInFlight = inFlight;
        WritePicture(In("a.bmp"), 8, 8);
        WritePicture(In("b.bmp"), 16, 32);
        OperationsWithAWriterBehind operations(In("b.bmp"),
                                               [&] { RewriteKeepingTimes(In("b.bmp"), turned); });

        BatchSummary summary = RunBatch(Options(".png"), operations);

        EXPECT_EQ(summary.converted, 2);
        EXPECT_EQ(PictureSize(Out("b.png")), std::pair(32, 16));
        EXPECT_FALSE(Exists(In("b.bmp")));
        EXPECT_EQ(Log(), "");
    }
}

// With 継承する, a source another program holds locked gets a time-stamp line in the log, the
// entry's last step before its source is deleted; with the log missing that step waits two
// seconds for the log's retry. A new version of the source that arrives meanwhile is kept
// and converted, not deleted behind an output of the old one.
TEST_F(DataSafety, ASourceThatChangesJustBeforeItsDeletionIsKeptAndConvertedAgain) {
    // 16 x 32 and 32 x 16 pixels make BMP files of one size.
    TempFolder elsewhere;
    WritePicture(elsewhere / "turned.bmp", 32, 16);
    const std::string turned = ReadFile(elsewhere / "turned.bmp");
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
    };
    const Case cases[] = {
        {"replaced by another file",
         [&](const std::string& path) {
             ASSERT_EQ(::rename((elsewhere / "turned.bmp").c_str(), path.c_str()), 0);
         }},
        {"rewritten in place, same size, times kept",
         [&](const std::string& path) { RewriteKeepingTimes(path, turned); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WritePicture(elsewhere / "turned.bmp", 32, 16);
        WritePicture(In("b.bmp"), 16, 32);
        const int holder = ::open(In("b.bmp").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        ASSERT_EQ(::unlink(m_log.c_str()), 0);
        RecordingMessageBoxService boxes;
        bool changed = false;
        boxes.SetHook([&](const RecordingMessageBoxService::Shown&) {
            if (!std::exchange(changed, true)) {
                c.change(In("b.bmp"));
            }
            return BoxAnswer::Ok;
        });

        BatchSummary summary = RunBatch(Options(".png", "del", "heritage"));
        ::close(holder);

        ASSERT_TRUE(changed);
        EXPECT_EQ(summary.converted, 2);
        EXPECT_EQ(PictureSize(Out("b.png")), std::pair(32, 16));
        EXPECT_FALSE(Exists(In("b.bmp")));
        ASSERT_EQ(::unlink(Out("b.png").c_str()), 0);
        WriteFile(m_log, "");
    }
}

// What the batch itself does to a source changes its change time: its plain attributes set
// (run as root, a source its owner cannot read is read all the same), or a second name of the
// same file deleted or parked. None of it may be taken for a writer and put the picture off.
TEST_F(DataSafety, WhatTheBatchDoesToASourceIsNoRewrite) {
    struct Case {
        const char* what;
        bool asRoot;
        std::function<void(const std::string& path)> prepare;
    };
    const std::vector<std::string> names = {"one.jpg", "three.gif", "two.png"};
    const Case cases[] = {
        {"attributes", true,
         [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0200), 0); }},
        {"second name", false,
         [](const std::string& path) {
             ASSERT_EQ(::link(path.c_str(), (path + ".also.jpg").c_str()), 0);
         }},
    };
    struct DropAgain {
        ~DropAgain() { DropPermissionOverride(); }
    };
    for (const Case& c : cases) {
        if (c.asRoot && (::geteuid() != 0 || !RestorePermissionOverride())) {
            continue;  // only root reads a file its owner may not
        }
        const DropAgain dropAgain;
        for (const char* after : {"del", "nodel"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + after);
            for (const std::string& name : names) {
                WritePicture(In(name), 30, 20);
                c.prepare(In(name));
            }
            const std::size_t sources = AllNames(m_in).size();

            BatchSummary summary = RunBatch(Options(".bmp", after));

            EXPECT_EQ(summary.converted, static_cast<int>(sources));
            EXPECT_EQ(summary.deferred, 0);
            EXPECT_EQ(Log(), "");
            for (const std::string& folder : {m_in, m_out}) {
                for (const std::string& name : AllNames(folder)) {
                    ASSERT_EQ(::unlink((folder + "/" + name).c_str()), 0);
                }
            }
        }
    }
}

// Half a picture that grows by 100 bytes at each settle wait of the batch, as a copy too slow
// for the batch's patience does; written is how much of it is there.
class SlowCopy {
  public:
    SlowCopy(BatchConversionFixture& f, const std::string& name)
        : bytes(WriteHalfAPicture(f, name)), written(bytes.size() / 2) {
        f.m_onWait = [this, path = f.In(name)](std::chrono::milliseconds duration) {
            if (duration == std::chrono::milliseconds(5) && written + 100 < bytes.size()) {
                written += 100;
                WriteFile(path, bytes.substr(0, written));
            }
        };
    }
    SlowCopy(const SlowCopy&) = delete;
    SlowCopy& operator=(const SlowCopy&) = delete;

    const std::string bytes;
    std::size_t written;
};

TEST_F(DataSafety, APictureStillGrowingWhenTheBatchGivesUpIsLeftForALaterBatch) {
    SlowCopy copy(*this, "slow.jpg");
    const std::string& bytes = copy.bytes;
    BatchSettings settings = Settings(Options(".png"));
    settings.maxDeferrals = 3;

    BatchSummary summary = BatchConverter(m_operations, m_observer, settings).RunBatch();

    EXPECT_EQ(summary.converted + summary.notConverted, 0);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(ReadFile(In("slow.jpg")), bytes.substr(0, copy.written));
    EXPECT_TRUE(AllNames(m_out).empty());

    WriteFile(In("slow.jpg"), bytes);  // the copy ends; its last write starts the next batch
    EXPECT_EQ(RunBatch(Options(".png")).converted, 1);
    EXPECT_EQ(PictureSize(Out("slow.png")), std::pair(200, 100));
}

// With the delete choice the end of a batch deletes every name holding ".hdr"; a picture
// of such a name that this batch did not convert must survive it.
TEST_F(DataSafety, TheCompanionSweepSparesPicturesThatWereNotConverted) {
    // Still being written when the batch gives up on it.
    SlowCopy copy(*this, "slow.hdr.jpg");
    // Damaged, and the name it would be set aside under is taken.
    WriteFile(In("bad.hdr.png"), "not a picture");
    WriteFile(In("bad$$$hdr$$$png"), "another file");
    WriteFile(In("x.hdr"), "companion");
    BatchSettings settings = Settings(Options(".png"));
    settings.maxDeferrals = 3;

    BatchConverter(m_operations, m_observer, settings).RunBatch();

    EXPECT_EQ(ReadFile(In("slow.hdr.jpg")).size(), copy.written);
    EXPECT_EQ(ReadFile(In("bad.hdr.png")), "not a picture");
    EXPECT_EQ(Log(), NotConvertedLine("bad.hdr.png"));
    EXPECT_EQ(AllNames(m_in), (Names{"bad$$$hdr$$$png", "bad.hdr.png", "slow.hdr.jpg"}));
}

}  // namespace
}  // namespace fotoshuttle::testing
