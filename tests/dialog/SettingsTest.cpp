/*
 * Tests LoadSettings, which reads the [ProgramData] keys of an ini file and checks them together
 * with an error log path. It returns settings and, on failure, a refusal message with a cause.
 * StoreSettings copies accepted settings into the process globals, and LoadSettingsOrEndProcess
 * ends the process after a refusal. The fixture makes real input and output folders and an empty
 * log in a temporary folder, so each test varies only the ini text. Cases are tables of text and
 * expected result.
 */
#include "dialog/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "dialog/ProcessState.h"
#include "tests/support/RecordingMessageBoxService.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::WriteFile;

// The folders and the log exist up front, so the folder and log checks pass unless a case points
// elsewhere.
class SettingsFile : public ::testing::Test {
  protected:
    SettingsFile() {
        ::mkdir(m_in.c_str(), 0700);
        ::mkdir(m_out.c_str(), 0700);
        WriteFile(m_log, "");
    }

    // Both values are written verbatim, so malformed text reaches the parser.
    void WriteIni(const std::string& duration, const std::string& delaytime) {
        WriteFile(m_ini, "[ProgramData]\nsrc_folder=" + m_in + "\ndst_folder=" + m_out +
                             "\nduration=" + duration + "\ndelaytime=" + delaytime + "\n");
    }

    testing::TempFolder m_folder;
    std::string m_in = m_folder / "in";
    std::string m_out = m_folder / "out";
    std::string m_log = m_folder / "Fotoshuttle_log.txt";
    std::string m_ini = m_folder / "Fotoshuttle.ini";
};

// The text must read as a decimal number of at least 1000, with surrounding spaces and trailing
// text ignored, and the same digits are then kept as hexadecimal. So "1000" gives 0x1000 = 4096
// and "2000ms" gives 0x2000 = 8192. "999", "0x2000", "FFFF", "-5000" and "x5" fail the check and
// become 1000.
TEST_F(SettingsFile, DurationIsCheckedInDecimalAndKeptInHexadecimal) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"1000", 4096},
        {"3000", 12288},
        {"2000ms", 8192},
        {"999", 1000},
        {"0x2000", 1000},
        {"FFFF", 1000},
        {"-5000", 1000},
        {"x5", 1000},
        {"  1000  ", 4096},
        {"99999999999", 2147483647},  // saturates instead of wrapping to a negative wait
    };
    for (const Case& c : cases) {
        WriteIni(c.text, "2500");
        SettingsCheck check = LoadSettings(m_ini, m_log);
        // A bad duration is replaced by 1000, not refused, since the rest of the file is valid.
        ASSERT_FALSE(check.refusal) << c.text << ": " << *check.refusal;
        EXPECT_EQ(check.settings.duration, c.expected) << c.text;
    }
}

// Delay time stays decimal: the leading digits are read, and empty, non-numeric or too small text
// gives 1000, while "4000 ms" gives 4000.
TEST_F(SettingsFile, DelayTimeIsDecimalWithAMinimum) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {{"2500", 2500}, {"", 1000},       {"abc", 1000},
                 {"999", 1000},  {"0x5000", 1000}, {"4000 ms", 4000}};
    for (const Case& c : cases) {
        WriteIni("1000", c.text);
        SettingsCheck check = LoadSettings(m_ini, m_log);
        ASSERT_FALSE(check.refusal) << c.text;
        EXPECT_EQ(check.settings.delayTime, c.expected) << c.text;
    }
    // A missing key reads like an empty one.
    WriteFile(m_ini,
              "[ProgramData]\nsrc_folder=" + m_in + "\ndst_folder=" + m_out + "\nduration=1000\n");
    EXPECT_EQ(LoadSettings(m_ini, m_log).settings.delayTime, 1000);
}

// The cause names the file or folder that was looked at, for the line on standard error.
TEST_F(SettingsFile, OnlyTheFirstFailingCheckIsReportedWithItsCause) {
    // The checks run in the order duration, src_folder, dst_folder, error log. Each case breaks
    // only the first of them it reaches, and the last case accepts files in place of folders.
    const std::string file = m_folder / "plain-file";
    const std::string gone = m_folder / "gone";
    const std::string noLog = m_folder / "no-log.txt";
    const std::string missing = "No such file or directory";
    WriteFile(file, "x");
    struct Case {
        std::string ini;
        std::string log;
        const char* expected;  // nullptr: accepted
        std::string cause;
    } cases[] = {
        // No file at all: every key is empty, so duration fails first.
        {"", m_log, kBadDurationMessage, "settings file " + m_ini + ": " + missing},
        {"[ProgramData]\nduration=   \n", "", kBadDurationMessage,
         "settings file " + m_ini + ": duration in [ProgramData] is missing or empty"},
        {"[ProgramData]\nduration=1000\ndst_folder=" + m_out, m_log, kBadSrcFolderMessage,
         "src_folder in " + m_ini + " is missing or empty"},
        {"[ProgramData]\nduration=1000\nsrc_folder=" + gone, "", kBadSrcFolderMessage,
         "src_folder " + gone + " (from " + m_ini + "): " + missing},
        {"[ProgramData]\nduration=1000\nsrc_folder=" + m_in + "\ndst_folder=" + gone, m_log,
         kBadDstFolderMessage, "dst_folder " + gone + " (from " + m_ini + "): " + missing},
        {"[ProgramData]\nduration=1000\nsrc_folder=" + m_in + "\ndst_folder=" + m_out, noLog,
         kMissingLogMessage, "error log " + noLog + ": " + missing},
        // A file where a folder belongs passes here; watching it fails later.
        {"[ProgramData]\nduration=1000\nsrc_folder=" + file + "\ndst_folder=" + file, m_log,
         nullptr, ""},
    };
    for (const Case& c : cases) {
        // An empty ini text means the file is deleted, which tests the cause for a settings file
        // that does not exist.
        if (c.ini.empty()) {
            ::unlink(m_ini.c_str());
        } else {
            WriteFile(m_ini, c.ini);
        }
        SettingsCheck check = LoadSettings(m_ini, c.log);
        if (c.expected == nullptr) {
            EXPECT_FALSE(check.refusal) << c.ini;
        } else {
            ASSERT_TRUE(check.refusal) << c.ini;
            EXPECT_EQ(*check.refusal, c.expected) << c.ini;
            // Only a prefix is compared, so the cause may carry further detail.
            EXPECT_EQ(check.cause.substr(0, c.cause.size()), c.cause) << c.ini;
        }
    }
}

// Trailing slashes are kept in the folder texts. StoreSettings writes duration 3000, kept as
// 0x3000 = 12288, to g_nDuration.
TEST_F(SettingsFile, FolderTextsAreKeptAsWrittenAndStored) {
    WriteFile(m_ini, "[ProgramData]\nsrc_folder=" + m_in + "/\ndst_folder=" + m_out +
                         "//\nduration=3000\ndelaytime=2500\n");
    SettingsCheck check = LoadSettings(m_ini, m_log);
    ASSERT_FALSE(check.refusal);
    StoreSettings(check.settings);
    EXPECT_EQ(g_strSrcFolder, m_in + "/");
    EXPECT_EQ(g_strDstFolder, m_out + "//");
    EXPECT_EQ(g_nDuration, 12288);
    EXPECT_EQ(g_nDelayTime, 2500);
}

// The keys beyond the folders and times: each optional, each word in any case, each value
// the program cannot use refused by name.
TEST_F(SettingsFile, StartUpChoicesAreTakenOrRefusedByTheirKey) {
    struct Case {
        std::string lines;
        const char* refusedKey;  // nullptr: accepted
        ConversionOptions expected;
        int startBoxSeconds = 0;
    };
    // Builds default options with one change applied, so each case lists only what differs.
    auto with = [](auto change) {
        ConversionOptions options;
        change(options);
        return options;
    };
    // The bounds shown: each size side from 15 to 16384 with x or X between them, and startbox
    // from 1 to 3600 seconds. Format words take no dot, tif gives .tif, and emf and heic are
    // refused. Empty values are accepted and leave the defaults.
    const Case cases[] = {
        {"", nullptr, ConversionOptions{}},
        {"format=\nsize=\nsource=\n", nullptr, ConversionOptions{}},
        {"format=PNG", nullptr, with([](auto& o) { o.format = ".png"; })},
        {"format=jpg", nullptr, with([](auto& o) { o.format = ".jpg"; })},
        {"format=Tif", nullptr, with([](auto& o) { o.format = ".tif"; })},
        {"format=WEBP", nullptr, with([](auto& o) { o.format = ".webp"; })},
        {"format=gif\nsize=800x600\nsource=KEEP\ntimestamps=inherit\nlocation=remove\n"
         "subfolders=On\nstartbox=2",
         nullptr, with([](auto& o) {
             o.format = ".gif";
             o.resize = "change";
             o.width = 800;
             o.height = 600;
             o.after = "nodel";
             o.timestamp = "heritage";
             o.removeLocation = true;
             o.includeSubfolders = true;
         }),
         2},
        {"size=15X16384\nsource=delete\ntimestamps=None\nlocation=keep\nsubfolders=off\n"
         "startbox=3600",
         nullptr, with([](auto& o) {
             o.resize = "change";
             o.width = 15;
             o.height = 16384;
         }),
         3600},
        {"format=emf", "format", {}},
        {"format=heic", "format", {}},
        {"format=.jpg", "format", {}},
        {"size=800", "size", {}},
        {"size=800x", "size", {}},
        {"size=14x600", "size", {}},
        {"size=-800x600", "size", {}},
        {"size=800x600px", "size", {}},
        {"size=20000x15000", "size", {}},
        {"source=del", "source", {}},
        {"timestamps=heritage", "timestamps", {}},
        {"location=off", "location", {}},
        {"subfolders=yes", "subfolders", {}},
        {"startbox=0", "startbox", {}},
        {"startbox=3601", "startbox", {}},
        {"startbox=2s", "startbox", {}},
        // The first refused key is named, in the order of the keys.
        {"startbox=x\nformat=x", "format", {}},
    };
    for (const Case& c : cases) {
        WriteFile(m_ini, "[ProgramData]\nsrc_folder=" + m_in + "\ndst_folder=" + m_out +
                             "\nduration=1000\n" + c.lines + "\n");
        SettingsCheck check = LoadSettings(m_ini, m_log);
        SCOPED_TRACE(c.lines);
        if (c.refusedKey == nullptr) {
            // With no refusal, each option and the start box seconds are compared field by field
            // against the expected values.
            ASSERT_FALSE(check.refusal) << *check.refusal;
            const ConversionOptions& got = check.settings.choices.options;
            EXPECT_EQ(got.format, c.expected.format);
            EXPECT_EQ(got.resize, c.expected.resize);
            EXPECT_EQ(got.width, c.expected.width);
            EXPECT_EQ(got.height, c.expected.height);
            EXPECT_EQ(got.after, c.expected.after);
            EXPECT_EQ(got.timestamp, c.expected.timestamp);
            EXPECT_EQ(got.removeLocation, c.expected.removeLocation);
            EXPECT_EQ(got.includeSubfolders, c.expected.includeSubfolders);
            EXPECT_EQ(check.settings.choices.startBoxSeconds, c.startBoxSeconds);
        } else {
            ASSERT_TRUE(check.refusal);
            // The box text is the key followed by a fixed message. The cause starts with the key
            // and its quoted value and names the ini file.
            EXPECT_EQ(*check.refusal,
                      std::string(c.refusedKey) + "の設定が正しくありません。起動できません。");
            EXPECT_EQ(check.cause.substr(0, std::strlen(c.refusedKey) + 2),
                      std::string(c.refusedKey) + " \"");
            EXPECT_NE(check.cause.find(m_ini), std::string::npos);
        }
    }
}

// In threadsafe style the death test reruns the test binary for each child. Each child must exit
// with status 0, and its standard error must show the box echoed by the recording service. The
// first folder is empty, so duration is refused first.
TEST(LoadSettingsOrEndProcess, RefusalEndsTheProcessWithStatusZeroAfterTheBox) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempFolder folder;
    EXPECT_EXIT(
        {
            testing::RecordingMessageBoxService boxes;
            boxes.SetEchoToStderr(true);
            LoadSettingsOrEndProcess(folder / "Fotoshuttle.ini", folder / "Fotoshuttle_log.txt");
        },
        ::testing::ExitedWithCode(0),
        "\\[box\\] durationの設定が正しくありません。起動できません。");
    // A start-up choice is refused the same way: its line on standard error, then its box.
    ::mkdir((folder / "in").c_str(), 0700);
    // Valid folders and an empty log leave startbox as the only refused key; the pattern expects
    // its cause line before the box line.
    WriteFile(folder / "Fotoshuttle_log.txt", "");
    WriteFile(folder / "Fotoshuttle.ini",
              "[ProgramData]\nduration=1000\nsrc_folder=" + folder / "in" +
                  "\ndst_folder=" + folder / "in" + "\nstartbox=never\n");
    EXPECT_EXIT(
        {
            testing::RecordingMessageBoxService boxes;
            boxes.SetEchoToStderr(true);
            LoadSettingsOrEndProcess(folder / "Fotoshuttle.ini", folder / "Fotoshuttle_log.txt");
        },
        ::testing::ExitedWithCode(0),
        "startbox \"never\" \\(from .*Fotoshuttle.ini\\): use seconds from 1 to 3600\n"
        "\\[box\\] startboxの設定が正しくありません。起動できません。");
}

}  // namespace
}  // namespace fotoshuttle
