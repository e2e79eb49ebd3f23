/*
 * Reads the INI settings, checks them in a fixed order, and then either copies them into the
 * process-wide state or ends the program with a message. LoadSettings stops at the first failed
 * check and fills refusal with the user message and cause with a detail naming the file or folder.
 * Once a check fails, no later check runs and the start-up choices are not read.
 * LoadSettingsOrEndProcess joins loading and StoreSettings, so only settings that passed are
 * stored.
 */
#include "dialog/Settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/ProcessState.h"
#include "platform/IniProfile.h"
#include "platform/MessageBoxService.h"
#include "platform/NumberReading.h"
#include "platform/ProcessInfo.h"

namespace fotoshuttle {
namespace {

// An empty path counts as absent without calling stat.
bool NamesExistingEntry(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Why path cannot be used, in the system's words ("No such file or directory").
std::string ReasonFor(const std::string& path) {
    // stat is called again so that errno belongs to this path; "exists" comes back if it now
    // succeeds.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? std::string("exists") : std::strerror(errno);
}

// Tells a missing INI file apart from one whose duration key gave nothing to scan.
std::string DurationCause(const std::string& iniPath) {
    if (!NamesExistingEntry(iniPath)) {
        return "settings file " + iniPath + ": " + ReasonFor(iniPath);
    }
    return "settings file " + iniPath + ": duration in [" + kSettingsSection +
           "] is missing or empty";
}

std::string FolderCause(const char* key, const std::string& folder, const std::string& iniPath) {
    if (folder.empty()) {
        return std::string(key) + " in " + iniPath + " is missing or empty";
    }
    return std::string(key) + " " + folder + " (from " + iniPath + "): " + ReasonFor(folder);
}

}  // namespace

SettingsCheck LoadSettings(const std::string& iniPath, const std::string& logPath) {
    SettingsCheck check;
    Settings& settings = check.settings;
    settings.srcFolder = ReadProfileString(iniPath, kSettingsSection, "src_folder");
    settings.dstFolder = ReadProfileString(iniPath, kSettingsSection, "dst_folder");
    std::string durationText = ReadProfileString(iniPath, kSettingsSection, "duration");
    int durationDecimal = DecimalReading(durationText);
    settings.delayTime = DecimalReading(ReadProfileString(iniPath, kSettingsSection, "delaytime"));

    // The minimum is judged on the decimal reading while the hexadecimal one is kept.
    HexReading durationHex = HexadecimalReading(durationText);
    // Only NothingToScan refuses. Any other result except Converted leaves duration at 0 until the
    // minimum check below.
    if (durationHex.scan == HexScan::NothingToScan) {
        check.refusal = kBadDurationMessage;
        check.cause = DurationCause(iniPath);
        return check;
    }
    // If the readings take "1500" as hexadecimal 0x1500 and decimal 1500, then 5376 is stored and
    // the minimum passes. With "999", the decimal value is under 1000, so 1000 replaces 0x999 =
    // 2457.
    if (durationHex.scan == HexScan::Converted) {
        settings.duration = durationHex.value;
    }
    if (!NamesExistingEntry(settings.srcFolder)) {
        check.refusal = kBadSrcFolderMessage;
        check.cause = FolderCause("src_folder", settings.srcFolder, iniPath);
        return check;
    }
    if (!NamesExistingEntry(settings.dstFolder)) {
        check.refusal = kBadDstFolderMessage;
        check.cause = FolderCause("dst_folder", settings.dstFolder, iniPath);
        return check;
    }
    // The log is only checked for existence; it is not created.
    if (!NamesExistingEntry(logPath)) {
        check.refusal = kMissingLogMessage;
        check.cause = "error log " + logPath + ": " + ReasonFor(logPath) +
                      " (it must exist beside the program; create it with touch)";
        return check;
    }
    // A decimal duration of 500 makes the stored value 1000, whatever the hexadecimal reading
    // gave.
    if (durationDecimal < kMinimumMilliseconds) {
        settings.duration = kMinimumMilliseconds;
    }
    if (settings.delayTime < kMinimumMilliseconds) {
        settings.delayTime = kMinimumMilliseconds;
    }
    // The choices' refusal, if any, becomes this check's. Without one, refusal stays unset and the
    // values above stand.
    StartupChoicesCheck choices = ReadStartupChoices(iniPath);
    settings.choices = choices.choices;
    check.refusal = std::move(choices.refusal);
    check.cause = std::move(choices.cause);
    return check;
}

void StoreSettings(const Settings& settings) {
    g_strSrcFolder = settings.srcFolder;
    g_strDstFolder = settings.dstFolder;
    g_nDuration = settings.duration;
    g_nDelayTime = settings.delayTime;
    StoreConversionOptions(settings.choices.options);
    g_nStartBoxSeconds = settings.choices.startBoxSeconds;
}

void LoadSettingsOrEndProcess(const std::string& iniPath, const std::string& logPath) {
    SettingsCheck check = LoadSettings(iniPath, logPath);
    // _Exit runs no atexit handlers and flushes no streams, so both are flushed by hand. The
    // status is 0 even on refusal.
    if (check.refusal) {
        // A user who started the program from a terminal sees there what was wrong.
        std::fprintf(stderr, "%s: %s\n", ExecutableName().c_str(), check.cause.c_str());
        std::fflush(stderr);
        ShowMessageBox(*check.refusal);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    StoreSettings(check.settings);
}

}  // namespace fotoshuttle
