#pragma once

#include <optional>
#include <string>

#include "dialog/StartupChoices.h"

namespace fotoshuttle {

inline constexpr const char* kIniFileName = "Fotoshuttle.ini";
inline constexpr const char* kSettingsSection = "ProgramData";

inline constexpr const char* kBadDurationMessage =
    "durationの設定が正しくありません。起動できません。";
inline constexpr const char* kBadSrcFolderMessage =
    "入力folderの設定が正しくありません。起動できません。";
inline constexpr const char* kBadDstFolderMessage =
    "出力folderの設定が正しくありません。起動できません。";
inline constexpr const char* kMissingLogMessage =
    "Fotoshuttle_log.txtがありません。起動できません。";

inline constexpr int kMinimumMilliseconds = 1000;

struct Settings {
    std::string srcFolder;
    std::string dstFolder;
    int duration = 0;   // ms: the hexadecimal reading of "duration", at least 1000
    int delayTime = 0;  // ms: the decimal reading of "delaytime", at least 1000
    StartupChoices choices;
};

struct SettingsCheck {
    Settings settings;
    // The message of the first check that failed; the program must not start then.
    std::optional<std::string> refusal;
    // With a refusal: what exactly was wrong, naming the file or folder that was looked at.
    std::string cause;
};

// Reads the settings from the INI file and checks them in order: duration, input folder,
// output folder, that the error log exists, then the start-up choices (ReadStartupChoices).
// Folder texts are kept exactly as written.
SettingsCheck LoadSettings(const std::string& iniPath, const std::string& logPath);

// Copies checked settings, the start-up choices included, into the process-wide state.
void StoreSettings(const Settings& settings);

// Loads the settings from iniPath, with the error log at logPath, and stores them; on a
// refusal writes its cause to standard error, shows its message and, once the box is closed,
// ends the process with status 0.
void LoadSettingsOrEndProcess(const std::string& iniPath, const std::string& logPath);

}  // namespace fotoshuttle
