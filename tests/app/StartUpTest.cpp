// The program started as a real process: single instance, settings refusals, where it looks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>

#include "dialog/Settings.h"
#include "platform/SingleInstance.h"
#include "res/ResourceIds.h"
#include "tests/app/ProgramUnderTest.h"

namespace fotoshuttle {
namespace {

using testing::ProgramUnderTest;
using testing::WriteFile;

constexpr int kStartTimeoutMs = 10000;

void Stop(QProcess& process) {
    process.kill();
    process.waitForFinished(5000);
}

TEST(StartUp, SecondStartEndsSilentlyWhileTheFirstRuns) {
    ProgramUnderTest program;
    std::string exe = program.Install();
    program.WriteValidIni(program.work());
    auto first = program.Start(exe, program.work());
    ASSERT_TRUE(program.WaitForMarker(kStartTimeoutMs));

    auto second = program.Start(exe, program.work());
    ASSERT_TRUE(second->waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(second->readAllStandardError().contains("fotoshuttle:"));

    EXPECT_EQ(first->state(), QProcess::Running);
    Stop(*first);
}

// Without XDG_RUNTIME_DIR the markers live in a private folder under the temporary folder.
// Another user's folder under its name once made every start end silently.
TEST(StartUp, AnotherUsersFolderUnderTheMarkersNameHoldsNoStartBack) {
    ProgramUnderTest program;
    program.runtimeUnderTemporaryFolder = true;
    std::string exe = program.Install();
    program.WriteValidIni(program.work());
    const std::string squatted = program.runtime() + "/fotoshuttle-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
    if (::chown(squatted.c_str(), 65534, 65534) != 0) {
        ASSERT_NE(::geteuid(), 0u) << "root cannot give a folder to another user here";
        GTEST_SKIP() << "cannot give a folder to another user here";
    }

    auto first = program.Start(exe, program.work());
    // This process finds the first one's marker by the same way as every start.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeBefore = runtime != nullptr ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", program.runtime().c_str(), 1);
    bool found = false;
    for (int i = 0; i < kStartTimeoutMs / 20 && !found; ++i) {
        found = InstanceMarker::Exists(LoadStringResource(IDS_HIDDEN_TITLE));
        QThread::msleep(20);
    }
    ::unsetenv("TMPDIR");
    if (runtime != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", runtimeBefore.c_str(), 1);
    }
    ASSERT_TRUE(found);
    EXPECT_TRUE(fotoshuttle::testing::Exists(squatted + "-1/FOTOSHUTTLE_HIDE_DIALOG"));

    auto second = program.Start(exe, program.work());
    ASSERT_TRUE(second->waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(second->readAllStandardError().contains("fotoshuttle:"));
    EXPECT_EQ(first->state(), QProcess::Running);
    Stop(*first);
}

TEST(StartUp, EveryNameForThePrivateFolderTakenRefusesWithALine) {
    ProgramUnderTest program;
    program.runtimeUnderTemporaryFolder = true;
    std::string exe = program.Install();
    program.WriteValidIni(program.work());
    const std::string stem = program.runtime() + "/fotoshuttle-" + std::to_string(::geteuid());
    WriteFile(stem, "");
    for (int number = 1; number <= 32; ++number) {
        WriteFile(stem + "-" + std::to_string(number), "");
    }

    auto refused = program.Start(exe, program.work());
    ASSERT_TRUE(refused->waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(refused->exitCode(), 0);
    EXPECT_TRUE(refused->readAllStandardError().contains("not started"));
}

// A start that gets past the single-instance test reads its settings, and with no INI file
// in its working folder it says so: the duration message proves it was not held back.
TEST(StartUp, OnlyALiveInstanceOfTheSameNameHoldsAStartBack) {
    ProgramUnderTest program;
    std::string exe = program.Install();
    std::string copy = program.Install("fotoshuttle-copy");

    // Leftovers of a process that died: the lock file and its socket file.
    WriteFile(program.runtime() + "/fotoshuttle.lock", "");
    WriteFile(program.runtime() + "/FOTOSHUTTLE_HIDE_DIALOG", "");
    auto afterCrash = program.Start(exe, program.work());
    EXPECT_TRUE(ProgramUnderTest::WaitForOutput(*afterCrash, kBadDurationMessage, kStartTimeoutMs));
    Stop(*afterCrash);

    // The lock is held, but its holder never showed a hidden window.
    int holder = ::open((program.runtime() + "/fotoshuttle.lock").c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto lockedOnly = program.Start(exe, program.work());
    EXPECT_TRUE(ProgramUnderTest::WaitForOutput(*lockedOnly, kBadDurationMessage, kStartTimeoutMs));
    Stop(*lockedOnly);
    ::close(holder);

    // A copy under another file name runs beside a live instance.
    std::string configured = program.work() + "/configured";
    ::mkdir(configured.c_str(), 0700);
    program.WriteValidIni(configured);
    auto first = program.Start(exe, configured);
    ASSERT_TRUE(program.WaitForMarker(kStartTimeoutMs));
    auto other = program.Start(copy, program.work());
    EXPECT_TRUE(ProgramUnderTest::WaitForOutput(*other, kBadDurationMessage, kStartTimeoutMs));
    EXPECT_EQ(first->state(), QProcess::Running);
    Stop(*other);
    Stop(*first);
}

// Each refusal shows its own text, as the only message, and the program ends with status 0
// once the user closes the box. Before the box, one line on standard error names the file or
// folder that was wrong, for whoever started the program from a terminal.
TEST(StartUp, RefusalShowsItsTextAndEndsWithStatusZeroWhenClosed) {
    testing::VirtualDisplay display;
    if (!display.running()) {
        GTEST_SKIP() << "no Xvfb and xdotool to close a box with";
    }
    enum class Setup { NoIni, NoInput, NoOutput, NoLog, IniBesideProgramOnly, LogInWorkFolder };
    struct Case {
        Setup setup;
        const char* expected;
    } cases[] = {
        {Setup::NoIni, kBadDurationMessage},
        {Setup::NoInput, kBadSrcFolderMessage},
        {Setup::NoOutput, kBadDstFolderMessage},
        {Setup::NoLog, kMissingLogMessage},
        // The INI is looked for in the working folder, not beside the program.
        {Setup::IniBesideProgramOnly, kBadDurationMessage},
        // The log is looked for beside the program, not in the working folder.
        {Setup::LogInWorkFolder, kMissingLogMessage},
    };
    const std::string missing = ": No such file or directory";
    for (const Case& c : cases) {
        ProgramUnderTest program;
        std::string exe = program.Install();
        const std::string ini = program.work() + "/Fotoshuttle.ini";
        std::string cause;
        switch (c.setup) {
            case Setup::NoIni:
                cause = "settings file " + ini + missing;
                break;
            case Setup::NoInput:
                program.WriteValidIni(program.work());
                ::rmdir(program.in().c_str());
                cause = "src_folder " + program.in() + " (from " + ini + ")" + missing;
                break;
            case Setup::NoOutput:
                program.WriteValidIni(program.work());
                ::rmdir(program.out().c_str());
                cause = "dst_folder " + program.out() + " (from " + ini + ")" + missing;
                break;
            case Setup::NoLog:
                program.WriteValidIni(program.work());
                ::unlink(program.log().c_str());
                cause = "error log " + program.log() + missing;
                break;
            case Setup::IniBesideProgramOnly:
                program.WriteValidIni(program.bin());
                cause = "settings file " + ini + missing;
                break;
            case Setup::LogInWorkFolder:
                program.WriteValidIni(program.work());
                ::unlink(program.log().c_str());
                WriteFile(program.work() + "/Fotoshuttle_log.txt", "");
                cause = "error log " + program.log() + missing;
                break;
        }
        auto process = program.Start(exe, program.work(), display.display());
        std::string said;
        ASSERT_TRUE(ProgramUnderTest::WaitForOutput(*process, c.expected, kStartTimeoutMs, &said))
            << c.expected;
        // The cause's line, then the box's own, and nothing before them.
        EXPECT_EQ(said.rfind("fotoshuttle: " + cause, 0), 0u) << said;
        EXPECT_NE(said.find("\nfotoshuttle: " + std::string(c.expected)), std::string::npos)
            << said;
        ASSERT_TRUE(display.PressReturnIn("fotoshuttle", kStartTimeoutMs)) << c.expected;
        ASSERT_TRUE(process->waitForFinished(kStartTimeoutMs)) << c.expected;
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << c.expected;
        EXPECT_EQ(process->exitCode(), 0) << c.expected;
        // Nothing else was said: the remaining output holds no further message.
        EXPECT_FALSE(process->readAllStandardError().contains("fotoshuttle:")) << c.expected;
    }
}

// An update replaces the program's file under the running process (the old file goes, a new
// one takes its name): the program still calls itself by its own name, in its box titles and
// on standard error, and not "fotoshuttle (deleted)".
TEST(StartUp, AProgramWhoseFileWasReplacedKeepsItsName) {
    testing::VirtualDisplay display;
    if (!display.running()) {
        GTEST_SKIP() << "no Xvfb and xdotool to close a box with";
    }
    ProgramUnderTest program;
    std::string exe = program.Install();
    program.WriteValidIni(program.work());
    auto process = program.Start(exe, program.work(), display.display());
    ASSERT_TRUE(ProgramUnderTest::WaitForOutput(*process, "fotoshuttle: フォルダ監視開始",
                                                kStartTimeoutMs));
    ASSERT_EQ(::unlink(exe.c_str()), 0);
    program.Install();
    ASSERT_TRUE(display.PressReturnIn("fotoshuttle", kStartTimeoutMs));

    // The input folder goes away while watching: a box made after the update.
    ASSERT_EQ(::rmdir(program.in().c_str()), 0);
    std::string said;
    EXPECT_TRUE(
        ProgramUnderTest::WaitForOutput(*process, "再監視失敗", 3 * kStartTimeoutMs, &said));
    EXPECT_NE(said.find("fotoshuttle: 再監視失敗"), std::string::npos) << said;
    EXPECT_TRUE(display.PressReturnIn("fotoshuttle", kStartTimeoutMs));
    Stop(*process);
}

}  // namespace
}  // namespace fotoshuttle
