#include "convert/TemporaryNames.h"

#include <algorithm>

namespace fotoshuttle {
namespace {

constexpr std::string_view kPrefix = ".fotoshuttle-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kPartSuffix = ".part";

bool IsNumber(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<RunIdentity> RunOfTemporaryName(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        return std::nullopt;
    }
    const std::string_view middle =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const std::size_t lastDash = middle.rfind('-');
    if (lastDash == std::string_view::npos || !IsNumber(middle.substr(lastDash + 1))) {
        return std::nullopt;
    }
    return RunIdentity::Parse(middle.substr(0, lastDash));
}

}  // namespace

std::string TemporaryOutputName(unsigned number) {
    return std::string(kPrefix) + ThisRun().Text() + "-" + std::to_string(number) +
           std::string(kSuffix);
}

std::optional<RunIdentity> RunOfTemporary(std::string_view entry) {
    if (std::optional<RunIdentity> run = RunOfTemporaryName(entry)) {
        return run;
    }
    // The writer's partial file: "." + the temporary's name + "." + its own suffix.
    if (!entry.starts_with(".") || !entry.ends_with(kPartSuffix)) {
        return std::nullopt;
    }
    const std::string_view inner = entry.substr(1);
    const std::size_t end = inner.find(std::string(kSuffix) + ".");
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return RunOfTemporaryName(inner.substr(0, end + kSuffix.size()));
}

}  // namespace fotoshuttle
