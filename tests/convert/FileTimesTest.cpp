// With 継承する an output gets its source's access and modification times, each its own, to the
// nanosecond the file system keeps; otherwise the time it was written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "tests/convert/BatchConversionFixture.h"

namespace fotoshuttle::testing {
namespace {

using FileTimes = BatchConversionFixture;

struct Times {
    struct timespec access {};
    struct timespec modification {};
};

Times TimesOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_atim, info.st_mtim};
}

void ExpectSameTime(const struct timespec& actual, const struct timespec& expected,
                    const char* what) {
    EXPECT_EQ(actual.tv_sec, expected.tv_sec) << what;
    EXPECT_EQ(actual.tv_nsec, expected.tv_nsec) << what;
}

TEST_F(FileTimes, HeritageGivesTheOutputTheSourcesAccessAndModificationTimesApart) {
    // Both long ago and different, the access time the later one: as a scanner's file that
    // was written once and read again since. Kept sources are read by every later run, and
    // deleted ones go: each choice once, into every output format.
    const struct timespec sourceTimes[2] = {{1300000000, 123456789}, {1000000000, 987654321}};
    for (const char* after : {"nodel", "del"}) {
        for (const char* format : {".jpg", ".png", ".bmp", ".gif", ".tif", ".webp", ".avif"}) {
            SCOPED_TRACE(std::string(after) + " " + format);
            WritePicture(In("scan.png"), 40, 30);
            ASSERT_EQ(::utimensat(AT_FDCWD, In("scan.png").c_str(), sourceTimes, 0), 0);

            BatchSummary summary = RunBatch(Options(format, after, "heritage"));

            EXPECT_EQ(summary.converted, 1);
            EXPECT_EQ(Log(), "");
            const Times output = TimesOf(Out(std::string("scan") + format));
            ExpectSameTime(output.access, sourceTimes[0], "access time");
            ExpectSameTime(output.modification, sourceTimes[1], "modification time");
            ::unlink(In("scan.png").c_str());
        }
    }
}

TEST_F(FileTimes, ASourceOfAnotherUserIsReadTheUsualWay) {
    // Only a file's owner may read it without marking its access time: anyone else's picture
    // that we may read converts all the same.
    WritePicture(In("shared.png"), 40, 30);
    ASSERT_EQ(::chmod(In("shared.png").c_str(), 0644), 0);
    if (::chown(In("shared.png").c_str(), 65534, 65534) != 0) {
        ASSERT_NE(::geteuid(), 0u) << "root cannot give a file to another user here";
        GTEST_SKIP() << "cannot give a file to another user here";
    }

    BatchSummary summary = RunBatch(Options(".bmp", "nodel"));

    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(PictureSize(Out("shared.bmp")), std::pair(40, 30));
}

TEST_F(FileTimes, WithoutHeritageTheOutputHasTheTimeItWasWritten) {
    WritePicture(In("scan.png"), 40, 30);
    SetFileTimes(In("scan.png"), 1000000000);
    const std::time_t before = std::time(nullptr);

    RunBatch(Options(".jpg", "nodel", "noheritage"));

    const Times output = TimesOf(Out("scan.jpg"));
    EXPECT_GE(output.modification.tv_sec, before);
    EXPECT_GE(output.access.tv_sec, before);
}

}  // namespace
}  // namespace fotoshuttle::testing
