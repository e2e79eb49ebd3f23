// A batch over the whole tree below the input folder: every rule of the input folder holds in
// its subfolders, and a subfolder swapped for a link leads no operation anywhere else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "convert/FolderListing.h"
#include "convert/ParkingJournal.h"
#include "convert/RunIdentity.h"
#include "tests/convert/BatchConversionFixture.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;

// Seconds set as both times of every source file below, so an output's modification time equals it
// only when the times were passed on, which happens only in the "heritage" cases.
constexpr long kSourceTime = 1000000000;

// Every name below a folder by its path there, folders with "/" at the end, hidden ones
// included, links not followed; sorted bytewise.
Names TreeNames(const std::string& folder) {
    namespace fs = std::filesystem;
    Names names;
    std::error_code error;
    // Errors end the walk instead of throwing, so an unreadable subfolder makes the list come back
    // short and the comparison fail rather than abort the test.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // Strips the folder and its separator, so folder "/tmp/in" and entry "/tmp/in/DCIM/x.jpg"
        // give "DCIM/x.jpg"; this needs a folder given without a trailing slash.
        std::string name = it->path().string().substr(folder.size() + 1);
        std::error_code kind;
        // The link check comes first because is_directory follows links, so a link to a folder
        // would otherwise get a "/" and pass for a real subfolder; the shared error code keeps a
        // dangling link from throwing.
        if (!it->is_symlink(kind) && it->is_directory(kind)) {
            name += "/";
        }
        names.push_back(std::move(name));
    }
    // std::string compares by char value, so uppercase sorts before lowercase and "DCIM/" comes
    // before "broken/", the order the expected lists below are written in.
    std::sort(names.begin(), names.end());
    return names;
}

// Removes each entry with its contents but keeps the folder itself, so the fixture's folder paths
// stay valid from one case to the next; failures are ignored.
void Empty(const std::string& folder) {
    for (const std::string& name : AllNames(folder)) {
        std::error_code error;
        std::filesystem::remove_all(folder + "/" + name, error);
    }
}

// lstat reports a link's own mode, not its target's; the mask keeps the permission, setuid, setgid
// and sticky bits and drops the file type.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Calls a function once, just before the first picture is read.
class OperationsWithHook : public CPictureOperations {
  public:
    // Runs the hook, if any, before handing the load to the base operations, so the hook sees the
    // batch at the moment it starts reading a picture.
    LoadResult LoadPictureFile(const std::string& path,
                               const BackgroundColor& background) override {
        if (beforeFirstLoad) {
            // exchange clears the member before the call, so the hook runs only once, and a hook
            // that itself leads to a load cannot run again.
            std::exchange(beforeFirstLoad, nullptr)();
        }
        return CPictureOperations::LoadPictureFile(path, background);
    }
    std::function<void()> beforeFirstLoad;
};

class SubfolderBatch : public BatchConversionFixture {
  protected:
    // Every tree batch converts to ".gif"; by default without passing times on and with subfolders
    // included, the last parameter being the only way to turn subfolders off.
    static ConversionOptions TreeOptions(const char* after, const char* timestamp = "noheritage",
                                         bool subfolders = true) {
        ConversionOptions options = Options(".gif", after, timestamp);
        options.includeSubfolders = subfolders;
        return options;
    }
    // mkdir makes no missing parents, so a parent must come before its children in the list,
    // "DCIM" before "DCIM/100APPLE"; a failed ASSERT returns only from this helper.
    void MakeFolders(const Names& folders) const {
        for (const std::string& folder : folders) {
            ASSERT_EQ(::mkdir(In(folder).c_str(), 0755), 0) << folder;
        }
    }
};

TEST_F(SubfolderBatch, ConvertsTheTreeIntoTheSameFoldersUnderEveryChoice) {
    // One row per way of running the same tree; outputs and inputAfterwards are TreeNames results,
    // and parkedDuringTheBatch is what both the journal and the second listing must show as
    // parked.
    struct Case {
        const char* what;
        const char* after;
        const char* timestamp;
        bool subfolders;
        Names outputs;
        Names inputAfterwards;
        Names parkedDuringTheBatch;
        // Output name and entry of each picture logged as not converted, in list order.
        std::vector<std::pair<std::string, std::string>> notConverted;
    };
    // Each picture gets a ".gif" in the same relative folder, and only the last extension is
    // replaced ("a.b.jpg" to "a.b.gif"); damaged.jpg, x.png and the files in photos.jpg give none.
    const Names treeOutputs = {"2026/",
                               "2026/12/",
                               "2026/12/13/",
                               "2026/12/13/scan.gif",
                               "DCIM/",
                               "DCIM/100APPLE/",
                               "DCIM/100APPLE/IMG_0001.gif",
                               "clash/",
                               "clash/x.gif",
                               "top.gif",
                               "trip.2026/",
                               "trip.2026/a.b.gif"};
    // The whole input tree exactly as the case loop writes it, folders marked with "/".
    const Names everything = {"2026/",
                              "2026/12/",
                              "2026/12/13/",
                              "2026/12/13/scan.png",
                              "DCIM/",
                              "DCIM/100APPLE/",
                              "DCIM/100APPLE/IMG_0001.jpg",
                              "broken/",
                              "broken/damaged.jpg",
                              "clash/",
                              "clash/x.jpg",
                              "clash/x.png",
                              "photos.jpg/",
                              "photos.jpg/readme.txt",
                              "top.jpg",
                              "trip.2026/",
                              "trip.2026/a.b.jpg",
                              "trip.2026/notes"};
    // A folder whose name holds an extension is an eligible entry that loads nothing, as in the
    // input folder alone; its files are judged by their own names.
    const std::pair<std::string, std::string> folderEntry = {"[photos.gif", "[photos.jpg]"};
    // clash/x.png comes after clash/x.jpg, whose output it would replace.
    const std::vector<std::pair<std::string, std::string>> failures = {
        folderEntry, {"broken/damaged.gif", "broken/damaged.jpg"}, {"clash/x.gif", "clash/x.png"}};
    // With deletion only the converted sources leave and the failures stay; with keeping nothing
    // leaves; without subfolders only top.jpg is looked at, so the folder entry is the only
    // failure logged.
    const std::vector<Case> cases = {
        {"delete",
         "del",
         "noheritage",
         true,
         treeOutputs,
         // Emptied folders stay.
         {"2026/", "2026/12/", "2026/12/13/", "DCIM/", "DCIM/100APPLE/", "broken/",
          "broken/damaged.jpg", "clash/", "clash/x.png", "photos.jpg/", "photos.jpg/readme.txt",
          "trip.2026/", "trip.2026/notes"},
         {"broken/damaged$$$jpg", "clash/x$$$png"},
         failures},
        {"keep, with time stamps",
         "nodel",
         "heritage",
         true,
         treeOutputs,
         everything,
         {"2026/12/13/scan$$$png", "DCIM/100APPLE/IMG_0001$$$jpg", "broken/damaged$$$jpg",
          "clash/x$$$jpg", "clash/x$$$png", "top$$$jpg", "trip.2026/a$$$b$$$jpg"},
         failures},
        {"without subfolders",
         "del",
         "noheritage",
         false,
         {"top.gif"},
         [&] {
             // Without subfolders top.jpg is the only picture converted, and being deleted it is
             // the only name missing afterwards.
             Names rest = everything;
             std::erase(rest, "top.jpg");
             return rest;
         }(),
         {},
         {folderEntry}},
    };
    // Setting and restoring the umask reads it without changing it; new output folders are
    // expected to have 0777 without those bits, 0755 for a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty folders, an empty log and a fresh observer, so nothing from
        // an earlier case is counted.
        Empty(m_in);
        Empty(m_out);
        WriteFile(m_log, "");
        m_observer = RecordingObserver{};
        MakeFolders({"DCIM", "DCIM/100APPLE", "2026", "2026/12", "2026/12/13", "trip.2026",
                     "photos.jpg", "clash", "broken"});
        WritePicture(In("top.jpg"), 16, 12);
        WritePicture(In("DCIM/100APPLE/IMG_0001.jpg"), 40, 30);
        WritePicture(In("2026/12/13/scan.png"), 24, 16);
        WritePicture(In("trip.2026/a.b.jpg"), 20, 20);
        WritePicture(In("clash/x.jpg"), 10, 10);
        WritePicture(In("clash/x.png"), 12, 12);
        WriteFile(In("trip.2026/notes"), "notes");
        WriteFile(In("photos.jpg/readme.txt"), "readme");
        WriteFile(In("broken/damaged.jpg"), "not a picture");
        // Only files get times; names ending in "/" are folders.
        for (const std::string& name : everything) {
            if (name.back() != '/') {
                SetFileTimes(In(name), kSourceTime);
            }
        }
        Names noted;
        Names listed;
        // Listing 1 is the second listing of sources; at that moment the still parked records of
        // this run's journal and the names holding "$$$" in that listing are both collected.
        m_observer.afterSourceListing = [&](std::size_t listing) {
            if (listing != 1) {
                return;
            }
            for (const ParkingRecord& record :
                 ReadParkingJournal(ParkingJournalPath(m_log, ThisRun()))) {
                if (IsStillParked(record)) {
                    noted.push_back(record.parked);
                }
            }
            for (const std::string& entry : m_observer.sourceListings[1]) {
                if (entry.find("$$$") != std::string::npos) {
                    listed.push_back(entry);
                }
            }
        };

        // Runs on the fixture's own operations.
        const BatchSummary summary = RunBatch(TreeOptions(c.after, c.timestamp, c.subfolders));

        EXPECT_EQ(TreeNames(m_out), c.outputs);
        EXPECT_EQ(TreeNames(m_in), c.inputAfterwards);
        // Counts only the file names of the expected outputs; the two subfolder cases expect 5 and
        // the last expects 1.
        EXPECT_EQ(summary.converted, static_cast<int>(std::count_if(
                                         c.outputs.begin(), c.outputs.end(),
                                         [](const std::string& n) { return n.back() != '/'; })));
        // Journal and listing orders need not agree, so both are sorted before being compared with
        // the same expected list.
        std::sort(noted.begin(), noted.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(noted, c.parkedDuringTheBatch);
        EXPECT_EQ(listed, c.parkedDuringTheBatch);
        // The journal of this run must be gone once the batch ends, whatever was parked during it.
        EXPECT_FALSE(Exists(ParkingJournalPath(m_log, ThisRun())));
        std::string log;
        // Lines follow the table order; in the "heritage" case each not-converted line is followed
        // by a time stamp line for its entry.
        for (const auto& [output, entry] : c.notConverted) {
            log += NotConvertedLine(output);
            if (std::string(c.timestamp) == "heritage") {
                log += TimestampLine(entry);
            }
        }
        EXPECT_EQ(Log(), log);
        for (const std::string& name : c.outputs) {
            if (name.back() == '/') {
                // Output folders are created anew, so they carry the full mode under the umask and
                // not the input folder's 0755.
                EXPECT_EQ(ModeOf(Out(name)), 0777 & ~mask) << name;
            } else {
                // True on both sides or false on both: the time matches only when times are passed
                // on.
                EXPECT_EQ(ModificationSeconds(Out(name)) == kSourceTime,
                          std::string(c.timestamp) == "heritage")
                    << name;
            }
        }
        if (c.subfolders) {
            // The sizes show each output came from its own source: clash/x.gif is 10 by 10 from
            // x.jpg, not 12 by 12 from x.png.
            EXPECT_EQ(PictureSize(Out("DCIM/100APPLE/IMG_0001.gif")), std::pair(40, 30));
            EXPECT_EQ(PictureSize(Out("clash/x.gif")), std::pair(10, 10));
        }
        // The dialog is shown the tree it is converted from and into.
        EXPECT_EQ(m_observer.sourceListings.back(),
                  c.subfolders ? ListFolderTree(m_in, m_out) : ListFolder(m_in));
        EXPECT_EQ(m_observer.outputListings.back(),
                  c.subfolders ? ListFolderTree(m_out, m_in) : ListFolder(m_out));
    }
}

// An output is never put in place through something that is not a folder of the output tree:
// its picture is logged and its source stays.
TEST_F(SubfolderBatch, AnOutputFolderThatCannotBeMadeLeavesTheSourceAndIsLogged) {
    // Target of the planted link; it must still be empty after the batch.
    TempFolder elsewhere;
    const struct {
        const char* what;
        std::function<void()> block;
    } cases[] = {
        {"a file in its place", [&] { WriteFile(Out("DCIM"), "a file"); }},
        {"a link in its place",
         [&] { ASSERT_EQ(::symlink(elsewhere.path().c_str(), Out("DCIM").c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Empty(m_in);
        Empty(m_out);
        WriteFile(m_log, "");
        MakeFolders({"DCIM"});
        WritePicture(In("DCIM/IMG_0002.jpg"), 16, 16);
        // Blocks the output folder only after the input is in place, so the batch meets it when it
        // makes DCIM below the output.
        c.block();

        const BatchSummary summary = RunBatch(TreeOptions("del"));

        EXPECT_EQ(summary.converted, 0);
        EXPECT_EQ(Log(), NotConvertedLine("DCIM/IMG_0002.gif"));
        EXPECT_EQ(TreeNames(m_in), (Names{"DCIM/", "DCIM/IMG_0002.jpg"}));
        // Without the "/" mark: the file or link put there stays and no folder replaces it.
        EXPECT_EQ(TreeNames(m_out), Names{"DCIM"});
        // Nothing was written through the link.
        EXPECT_TRUE(AllNames(elsewhere.path()).empty());
    }
}

TEST_F(SubfolderBatch, AnOutputFolderInsideTheInputFolderIsNotConvertedAgain) {
    MakeFolders({"a", "converted"});
    WritePicture(In("a/x.jpg"), 12, 8);
    WritePicture(In("y.jpg"), 8, 12);
    BatchSettings settings = Settings(TreeOptions("del"));
    // The output folder lies inside the tree the batch walks.
    settings.outputFolder = In("converted");

    // Builds the converter directly because the settings were changed after Settings made them.
    const BatchSummary summary = BatchConverter(m_operations, m_observer, settings).RunBatch();

    EXPECT_EQ(summary.converted, 2);
    // One pass: the outputs written into "converted" start no second round.
    EXPECT_EQ(summary.passes, 1);
    // The first listing already holds "[converted]" as an entry, yet nothing below it is
    // converted.
    EXPECT_EQ(m_observer.sourceListings.front(), (Names{"[a]", "[converted]", "a/x.jpg", "y.jpg"}));
    // "a" stays though emptied, and only the two outputs appear below "converted".
    EXPECT_EQ(TreeNames(m_in),
              (Names{"a/", "converted/", "converted/a/", "converted/a/x.gif", "converted/y.gif"}));
    EXPECT_EQ(Log(), "");
}

TEST_F(SubfolderBatch, APictureStillBeingWrittenBelowTheInputFolderWaitsUntilItIsComplete) {
    MakeFolders({"2026", "2026/12"});
    const std::string whole = m_root / "whole.jpg";
    WritePicture(whole, 200, 100);
    const std::string bytes = ReadFile(whole);
    // Only the first half of the picture's bytes, as a copy still under way would leave it.
    WriteFile(In("2026/12/arriving.jpg"), bytes.substr(0, bytes.size() / 2));
    // The copy finishes while the batch waits for it.
    m_onWait = [&](std::chrono::milliseconds duration) {
        // Only a 5 ms wait completes the file; waits of any other length leave it half written.
        if (duration == std::chrono::milliseconds(5)) {
            WriteFile(In("2026/12/arriving.jpg"), bytes);
        }
    };

    const BatchSummary summary = RunBatch(TreeOptions("del"));

    // The picture was put off once and then converted whole.
    EXPECT_EQ(summary.deferred, 1);
    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(PictureSize(Out("2026/12/arriving.gif")), std::pair(200, 100));
    EXPECT_EQ(TreeNames(m_in), (Names{"2026/", "2026/12/"}));
    EXPECT_EQ(Log(), "");
}

// Input and output the same folder: an output never replaces a picture of the subfolder.
TEST_F(SubfolderBatch, AnOutputThatWouldReplaceAnInputPictureIsNotWritten) {
    // Input and output are one folder, so each output name lands next to its sources.
    m_out = m_in;
    MakeFolders({"a"});
    WritePicture(In("a/other.jpg"), 16, 16);
    WritePicture(In("a/other.png"), 8, 8);
    const std::string otherPicture = ReadFile(In("a/other.png"));
    ConversionOptions options = TreeOptions("del");
    // ".png" makes other.jpg's output name the same as the other.png picture.
    options.format = ".png";

    const BatchSummary summary = RunBatch(options);

    EXPECT_EQ(summary.converted, 0);
    // a/other.jpg would replace the input picture a/other.png, which is its own output.
    EXPECT_EQ(Log(), NotConvertedLine("a/other.png") + NotConvertedLine("a/other.png"));
    EXPECT_EQ(TreeNames(m_in), (Names{"a/", "a/other.jpg", "a/other.png"}));
    // The input picture keeps its bytes, so nothing was written over it.
    EXPECT_EQ(ReadFile(In("a/other.png")), otherPicture);
}

// Someone who may write into the input folder swaps a subfolder for a link to a folder of ours
// that holds a picture of the same name, after the batch listed it. Before the batch reached
// the subfolder, the entry reaches nothing; after, the batch goes on in the folder it listed,
// wherever that was moved. Our picture is neither read, nor deleted, nor renamed.
TEST_F(SubfolderBatch, ASubfolderSwappedForALinkLeadsNowhereElse) {
    // AfterTheListing swaps once the subfolder is listed but before any picture is read;
    // WhileThePictureIsRead swaps just before the first load, when the batch is already working in
    // the folder.
    enum class Moment { AfterTheListing, WhileThePictureIsRead };
    const struct {
        Moment swapped;
        const char* after;
    } cases[] = {
        {Moment::AfterTheListing, "del"},
        {Moment::AfterTheListing, "nodel"},
        {Moment::WhileThePictureIsRead, "del"},
        {Moment::WhileThePictureIsRead, "nodel"},
    };
    // Our folder outside the input, readable only by us, holding a picture of the same name as the
    // one dropped in.
    const std::string ours = m_root / "private";
    const std::string moved = m_root / "moved";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.after) + (c.swapped == Moment::AfterTheListing
                                                 ? " swapped after the listing"
                                                 : " swapped while the picture is read"));
        Empty(m_in);
        Empty(m_out);
        std::error_code error;
        // Leftovers of the previous case are removed first, since the swap renames into "moved"
        // and mkdir fails on an existing folder.
        std::filesystem::remove_all(ours, error);
        std::filesystem::remove_all(moved, error);
        WriteFile(m_log, "");
        m_observer = RecordingObserver{};
        ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);
        WritePicture(ours + "/x.jpg", 50, 40);
        const std::string secret = ReadFile(ours + "/x.jpg");
        MakeFolders({"drop"});
        WritePicture(In("drop/x.jpg"), 20, 10);
        const std::string dropped = ReadFile(In("drop/x.jpg"));
        // Moves the real subfolder away, then plants a link to our folder under its old name.
        const auto swap = [&] {
            ASSERT_EQ(::rename(In("drop").c_str(), moved.c_str()), 0);
            ASSERT_EQ(::symlink(ours.c_str(), In("drop").c_str()), 0);
        };
        OperationsWithHook operations;
        if (c.swapped == Moment::AfterTheListing) {
            // Listing 0 is the first listing of sources, so the swap comes right after the batch
            // has listed "drop".
            m_observer.afterSourceListing = [&](std::size_t listing) {
                if (listing == 0) {
                    swap();
                }
            };
        } else {
            operations.beforeFirstLoad = swap;
        }

        // Runs on the hooked operations so the swap can happen during the first load.
        RunBatch(TreeOptions(c.after), operations);

        EXPECT_EQ(AllNames(ours), Names{"x.jpg"});
        EXPECT_EQ(ReadFile(ours + "/x.jpg"), secret);
        // "drop" has no "/" mark: the link is left in place and not followed.
        EXPECT_EQ(TreeNames(m_in), Names{"drop"});
        if (c.swapped == Moment::AfterTheListing) {
            // Swapped before it was reached, the entry is logged, nothing is written, and the
            // moved picture keeps its bytes.
            EXPECT_EQ(Log(), NotConvertedLine("drop/x.gif"));
            EXPECT_TRUE(AllNames(m_out).empty());
            EXPECT_EQ(AllNames(moved), Names{"x.jpg"});
            EXPECT_EQ(ReadFile(moved + "/x.jpg"), dropped);
        } else {
            // Swapped while it was read, the batch finishes from the folder it listed, now
            // "moved": the 20 by 10 output is written and, with deletion, its source leaves
            // "moved".
            EXPECT_EQ(Log(), "");
            EXPECT_EQ(PictureSize(Out("drop/x.gif")), std::pair(20, 10));
            EXPECT_EQ(AllNames(moved), std::string(c.after) == "del" ? Names{} : Names{"x.jpg"});
        }
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
