#pragma once

#include <optional>
#include <string>

#include "convert/ConversionOptions.h"

namespace fotoshuttle {

inline constexpr int kLongestStartBoxSeconds = 3600;

// What the settings file asks the program to start with, beyond the folders and times: the
// dialog's choices, and how long the start box waits for someone before it closes itself.
struct StartupChoices {
    ConversionOptions options;
    int startBoxSeconds = 0;  // 0: the box waits for the user
};

struct StartupChoicesCheck {
    StartupChoices choices;
    // The message of the first key whose value cannot be used; the program must not start then.
    std::optional<std::string> refusal;
    // With a refusal: the key, its value and what would have been usable.
    std::string cause;
};

// The refusal's message for a key: "<key>の設定が正しくありません。起動できません。"
std::string BadChoiceMessage(const std::string& key);

// Reads format, size, source, timestamps, location, subfolders and startbox from [ProgramData] of
// the INI file, in that order, each optional (an empty value counts as absent). Words are taken in
// any case. What is absent keeps the choice the program starts with without the key.
StartupChoicesCheck ReadStartupChoices(const std::string& iniPath);

}  // namespace fotoshuttle
