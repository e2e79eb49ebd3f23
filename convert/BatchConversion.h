#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/ConversionObserver.h"
#include "convert/ConversionOptions.h"
#include "convert/ConversionPipeline.h"
#include "convert/HiddenOutput.h"
#include "convert/ParkingJournal.h"
#include "convert/SourceFileOperations.h"
#include "convert/WorkerWaiting.h"
#include "imaging/PictureOperations.h"

namespace fotoshuttle {

inline constexpr std::string_view kNotConvertedSuffix = "は変換できませんでした。";
inline constexpr std::string_view kTimestampNotPassedSuffix =
    "はタイムスタンプが更新できませんでした。";
inline constexpr std::string_view kNoPicturesToProcessMessage = "処理対象の画像はありません";

using WaitFunction = std::function<void(std::chrono::milliseconds)>;

struct BatchSettings {
    std::string sourceFolder;
    std::string outputFolder;
    // The choices of the process, which RunBatch converts with; RunManual reads the dialog's
    // choices over them and hands back what it read through the observer.
    ConversionOptions options;
    std::chrono::milliseconds delay{1000};
    // Put behind pixels that are not opaque: the dialog's button colour.
    BackgroundColor background;
    std::string logPath;
    // Every wait of the batch goes through here (the delay, the settling of files still being
    // written); empty means sleeping.
    WaitFunction wait;
    // How long a pass waits when only pictures that are still being written remain.
    std::chrono::milliseconds settleInterval{1000};
    // How often one picture may be put off in a batch while it keeps changing. Beyond that it
    // is left untouched and unlogged for a later batch (its further writes start one).
    int maxDeferrals = 10;
    // At most this many pictures are decoded, resized and encoded at once, on worker threads;
    // fewer where their memory does not fit together (FitTogether). 0: one per processor the
    // process may run on. 1: one picture at a time, each started in its turn.
    int picturesInFlight = 0;
    // How the batch's thread waits for its workers; null: it sleeps until they are done. Must
    // outlive the batch.
    WorkerWaiting* workerWaiting = nullptr;
};

struct BatchSummary {
    bool ran = false;  // false when a manual conversion found nothing or a choice was missing
    int passes = 0;
    int converted = 0;
    int notConverted = 0;       // not-converted entries logged
    int timestampFailures = 0;  // time-stamp entries logged
    int deferred = 0;           // attempts put off because the file was still being written
};

// One conversion of the input folder into the output folder: the watcher's batch or the
// manual conversion. Each eligible entry is loaded, optionally resized and saved through the
// given picture operations (the dialog's own), and its source deleted or parked; passes repeat
// while eligible entries remain, then the input folder is tidied. Failures go to the error log.
//
// What keeps pictures safe beyond that:
// - an output is written under a hidden name and renamed into place only when complete, and
//   only when the source did not change while it was converted;
// - a source is deleted only once its output is in place; with the delete choice a failed
//   source is parked for the rest of the batch and gets its name back at the end;
// - two entries of one batch that map to one output name: the later one is not converted;
// - an output that would replace a file of the input folder itself is not written;
// - a file that is still being written (truncated, empty, or changed during the conversion)
//   is put off to a later pass while it keeps growing, and left to a later batch if it is
//   still growing when the batch's patience ends;
// - an entry that can be neither deleted nor parked is not tried again in the same batch;
// - the end-of-batch deletion of companion files spares pictures it did not convert.
//
// Pictures are converted into their hidden temporary files on workers, several at once and
// ahead of their turn; everything a user or collector can see (the checks, attributes, time
// stamps, renames into place, deletion, parking and the log) happens on the batch's thread in
// list order, with the results of converting one picture at a time: each entry is planned
// again in its turn, and a picture whose file changed after a worker read it is read again.
class BatchConverter {
  public:
    BatchConverter(CPictureOperations& operations, ConversionObserver& observer,
                   BatchSettings settings);

    // The watcher's batch: Busy, the delay, then the passes with settings.options.
    BatchSummary RunBatch();
    // The manual conversion: no delay; a message and nothing else when nothing is eligible;
    // the dialog's choices read, stored and checked; a box after every log entry.
    BatchSummary RunManual();

  private:
    enum class EntryOutcome { Converted, NotConverted, Deferred };
    enum class Incomplete { TryLater, Final, LeaveToLaterBatch };
    struct Attempt {
        bool saved = false;
        bool incomplete = false;
        bool timesPassed = false;
    };
    struct Deferral {
        std::optional<FileSignature> signature;
        int count = 0;
        int settleWaitsBefore = 0;  // settle waits done when the signature was taken
    };

    void Reset();
    std::vector<std::string> ListSourceFolder();
    void RunPassesAndTidy(std::vector<std::string> listing);
    void RunPass(const std::vector<std::string>& listing);
    bool IsPending(const std::string& entry) const;
    int CountPending(const std::vector<std::string>& listing) const;
    bool OnlyDeferredPending(const std::vector<std::string>& listing) const;

    // One entry of a pass: its output name and, when its picture was handed to the workers,
    // the ticket of that work and whether it was handed over in the entry's own turn.
    struct PlannedEntry {
        std::string entry;
        std::string outputName;
        std::optional<ConversionPipeline::Ticket> ticket;
        bool startedInTurn = false;
    };

    // One entry, in three steps: what to do (on the batch's thread), the hidden work (on the
    // workers, which nobody outside can see), and everything that shows, on the batch's thread
    // in list order.
    PlannedEntry PlanEntry(const std::string& entry, bool inTurn);
    EntryOutcome ConvertEntry(PlannedEntry planned);
    bool MayConvert(const std::string& entry, const std::string& outputName) const;
    PictureTask MakeTask(const std::string& entry);
    HiddenOutput TakeHiddenOutput(PlannedEntry& planned);
    Attempt PublishOutput(const HiddenOutput& hidden, const std::string& outputPath);
    EntryOutcome FinishEntry(const std::string& entry, const std::string& outputName,
                             const Attempt& attempt);
    void NoteFound(const std::vector<std::string>& listing);
    void NoteDone(const std::string& entry);

    bool WouldReplaceInputFile(const std::string& entry, const std::string& outputName) const;
    bool CollidesInBatch(const std::string& entry, const std::string& outputName) const;
    Incomplete JudgeIncomplete(const std::string& entry, const std::string& sourcePath);
    void DisposeOfSource(const std::string& entry, bool saved);
    void TidySourceFolder();
    void Log(const std::string& text);
    void Wait(std::chrono::milliseconds duration);
    std::string NextTemporaryPath();
    std::string SourcePath(const std::string& entry) const;
    std::string OutputPath(const std::string& outputName) const;

    CPictureOperations& m_operations;
    ConversionObserver& m_observer;
    BatchSettings m_settings;
    ConversionOptions m_options;
    bool m_manual = false;
    bool m_sameFolder = false;
    BatchSummary m_summary;
    std::set<std::string> m_settled;                   // not to be tried again in this batch
    std::map<std::string, Deferral> m_deferrals;       // entry -> last time it was put off
    std::map<std::string, std::string> m_outputOwner;  // output name -> entry that made it
    std::vector<std::pair<std::string, std::string>> m_parkedFailures;  // parked, original
    std::set<std::string> m_notConverted;  // logged or left to a later batch, and still there
    int m_settleWaits = 0;
    unsigned m_temporaryCounter = 0;
    ParkingJournal m_parkingJournal{m_settings.logPath};
    BlockingWaiting m_blockingWaiting;
    std::optional<ConversionPipeline> m_pipeline;
    std::set<std::string> m_unfinished;  // found in this batch and not done with yet
    BatchProgress m_progress;
    std::size_t m_window = 1;  // entries handed to the workers ahead of the batch's thread
    int m_processors = 1;      // the processors the program may use, read when the batch starts
};

}  // namespace fotoshuttle
