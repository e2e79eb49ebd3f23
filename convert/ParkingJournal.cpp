#include "convert/ParkingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "convert/FolderListing.h"
#include "convert/ReachedEntry.h"
#include "convert/SourceFileOperations.h"

namespace fotoshuttle {
namespace {

// Names may hold any byte but "/" and NUL: the field and line separators are escaped.
void AppendEscaped(std::string& line, std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            const auto byte = static_cast<unsigned char>(c);
            line += '%';
            line += kDigits[byte >> 4];
            line += kDigits[byte & 0xF];
        } else {
            line += c;
        }
    }
}

bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) {
            return false;
        }
        const auto [end, error] =
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (error != std::errc{} || end != text.data() + i + 3) {
            return false;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return true;
}

std::string RecordLine(const ParkingRecord& record) {
    std::string line = std::to_string(record.device) + '\t' + std::to_string(record.inode) + '\t';
    AppendEscaped(line, record.folder);
    line += '\t';
    AppendEscaped(line, record.original);
    line += '\t';
    AppendEscaped(line, record.parked);
    line += '\n';
    return line;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A name within the folder or one of its subfolders ("a/b/x.jpg"): a record never moves a file
// anywhere else.
bool IsNameBelow(std::string_view name) {
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        if (!IsPlainName(
                name.substr(start, slash == std::string_view::npos ? slash : slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

std::optional<ParkingRecord> ParseLine(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            break;
        }
        start = tab + 1;
    }
    ParkingRecord record;
    if (fields.size() != 5 || !ParseNumber(fields[0], record.device) ||
        !ParseNumber(fields[1], record.inode) || !Unescape(fields[2], record.folder) ||
        !Unescape(fields[3], record.original) || !Unescape(fields[4], record.parked) ||
        record.folder.empty() || !IsNameBelow(record.original) || !IsNameBelow(record.parked) ||
        EntryFolder(record.original) != EntryFolder(record.parked)) {
        return std::nullopt;
    }
    return record;
}

// The folder as an absolute path, so a later start in another working folder finds it.
std::string AbsoluteFolder(const std::string& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string absolute(resolved);
    std::free(resolved);
    return absolute;
}

}  // namespace

std::string ParkingJournalPath(const std::string& logPath, const RunIdentity& run) {
    return logPath + ".parked-" + run.Text();
}

std::vector<ParkingRecord> ReadParkingJournal(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::vector<ParkingRecord> records;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        if (std::optional<ParkingRecord> record =
                ParseLine(std::string_view(text).substr(start, end - start))) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

bool RewriteParkingJournal(const std::string& path, const std::vector<ParkingRecord>& records) {
    if (records.empty()) {
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    std::string text;
    for (const ParkingRecord& record : records) {
        text += RecordLine(record);
    }
    const std::string next = path + std::string(kJournalRewriteSuffix);
    FileDescriptor file(
        ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    const bool written = file.IsOpen() && WriteAll(file.get(), text) && file.Close();
    if (!written || ::rename(next.c_str(), path.c_str()) != 0) {
        (void)::unlink(next.c_str());
        return false;
    }
    return true;
}

namespace {

bool IsParkedAt(const ParkingRecord& record, const std::string& path) {
    struct stat info {};
    // A link is parked as itself: one that was not followed fails like a damaged picture.
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 &&
           (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && info.st_dev == record.device &&
           info.st_ino == record.inode;
}

}  // namespace

bool IsStillParked(const ParkingRecord& record) {
    return IsStillParked(record, ReachEntry(record.folder, record.parked));
}

bool GiveBack(const ParkingRecord& record) {
    return GiveBack(record, ReachEntry(record.folder, record.parked));
}

bool IsStillParked(const ParkingRecord& record, const ReachedEntry& parked) {
    return IsParkedAt(record, parked.path);
}

bool GiveBack(const ParkingRecord& record, const ReachedEntry& parked) {
    return IsParkedAt(record, parked.path) &&
           MoveWithoutReplacing(parked.path, parked.Beside(record.original));
}

ParkingJournal::ParkingJournal(std::string logPath)
    : m_path(logPath.empty() ? std::string() : ParkingJournalPath(logPath, ThisRun())) {}

std::optional<ParkingRecord> ParkingJournal::Record(const std::string& folder,
                                                    const std::string& original,
                                                    const std::string& parked,
                                                    const std::string& originalPath) {
    if (m_path.empty()) {
        return std::nullopt;
    }
    ParkingRecord record{AbsoluteFolder(folder), original, parked, 0, 0};
    const ReachedEntry reached =
        originalPath.empty() ? ReachEntry(folder, original) : ReachedEntry{{}, originalPath, {}};
    struct stat info {};
    if (record.folder.empty() || reached.path.empty() ||
        ::lstat(reached.path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    record.device = info.st_dev;
    record.inode = info.st_ino;
    if (!m_file.IsOpen()) {
        m_file = FileDescriptor(
            ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    }
    // One write of the whole line: a kill cannot leave half of it, and a power cut leaves at most
    // a last line without its end, which reading drops.
    if (!m_file.IsOpen() || !WriteAll(m_file.get(), RecordLine(record))) {
        return std::nullopt;
    }
    return record;
}

void ParkingJournal::Settle() {
    if (m_path.empty()) {
        return;
    }
    m_file.Close();
    std::vector<ParkingRecord> stillParked;
    for (ParkingRecord& record : ReadParkingJournal(m_path)) {
        if (IsStillParked(record) && !GiveBack(record)) {
            stillParked.push_back(std::move(record));
        }
    }
    RewriteParkingJournal(m_path, stillParked);
}

}  // namespace fotoshuttle
