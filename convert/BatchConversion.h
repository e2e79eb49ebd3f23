#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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
#include "convert/ReachedEntry.h"
#include "convert/SourceFileOperations.h"
#include "convert/StepScheduler.h"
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
    // The choices of the process, which a batch converts with; a manual conversion reads the
    // dialog's choices over them and hands back what it read through the observer.
    ConversionOptions options;
    std::chrono::milliseconds delay{1000};
    // Put behind pixels that are not opaque: the dialog's button colour.
    BackgroundColor background;
    std::string logPath;
    // A clock of the caller's for the batch's pauses (the delay, the settling of files still
    // being written): called instead of the pause, after which the batch goes on at once. Empty:
    // the pauses are timers of the scheduler.
    WaitFunction wait;
    // How long a pass waits when only pictures that are still being written remain.
    std::chrono::milliseconds settleInterval{1000};
    // How often one picture may be put off in a batch while it keeps changing. Beyond that it
    // is left untouched and unlogged for a later batch (its further writes start one).
    int maxDeferrals = 10;
    // At most this many pictures are decoded, resized and encoded at once, on worker threads;
    // fewer where their memory together would exceed memoryBudget. 0: one per processor the
    // process may run on. 1: one picture at a time, each started in its turn.
    int picturesInFlight = 0;
    // What the pictures in flight may hold together, in bytes (FitWithinBudget); one picture
    // alone runs whatever it needs. 0: BatchMemoryBudget, read when the batch starts.
    std::uint64_t memoryBudget = 0;
};

struct BatchSummary {
    bool ran = false;      // false when a manual conversion found nothing or a choice was missing
    bool stopped = false;  // ended early on request: pictures not reached are still waiting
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
// - a source is deleted only once its output is in place, and only while it is still the file
//   the output was made from; one that changed after that is kept and converted again;
// - with the delete choice a failed source is parked for the rest of the batch; at the end
//   exactly what the batch parked gets back exactly the name it had, and no other name is
//   touched (a user's own "my$$$photo.jpg" is a picture like any other);
// - two entries of one batch that map to one output name: the later one is not converted;
// - an output that would replace a file of the input folder itself is not written;
// - a file that is still being written (truncated, empty, or changed during the conversion)
//   is put off to a later pass while it keeps growing, and left to a later batch if it is
//   still growing when the batch's patience ends;
// - an entry that can be neither deleted nor parked is not tried again in the same batch;
// - the end-of-batch deletion of companion files spares pictures it did not convert.
//
// With options.includeSubfolders the same holds for every picture below the input folder
// (ListFolderTree): in/a/b/x.jpg becomes out/a/b/x.<format>, its missing output folders made
// just before it is put in place. A source in a subfolder is reached through that folder,
// opened from the input folder without passing a link and held open for everything done to it
// (ReachedEntry): a folder swapped for a link meanwhile leads nowhere else. Emptied folders stay.
//
// Pictures are converted into their hidden temporary files on workers, several at once and
// ahead of their turn; everything a user or collector can see (the checks, attributes, time
// stamps, renames into place, deletion, parking and the log) happens on the conversion's thread
// in list order, with the results of converting one picture at a time: each entry is planned
// again in its turn, and a picture whose file changed after a worker read it is read again.
//
// A conversion is a job of steps on a StepScheduler: it is started, goes on step by step as
// workers post their results and timers run out, reports its end through a function, and can
// be asked to stop. No step waits inside a loop of its own; only a manual conversion's own boxes
// hold it until they are answered.
class BatchConverter {
  public:
    using Finished = std::function<void(const BatchSummary&)>;

    BatchConverter(CPictureOperations& operations, ConversionObserver& observer,
                   BatchSettings settings);
    // Only between steps, or from finished.
    ~BatchConverter();
    BatchConverter(const BatchConverter&) = delete;
    BatchConverter& operator=(const BatchConverter&) = delete;

    // The watcher's batch: Busy, the delay, then the passes with settings.options. Returns at
    // once; finished runs on the scheduler's thread when the batch has ended.
    void StartBatch(StepScheduler& scheduler, Finished finished);
    // The manual conversion: no delay; a message and nothing else when nothing is eligible;
    // the dialog's choices read, stored and checked; a box after every log entry.
    void StartManual(StepScheduler& scheduler, Finished finished);
    // No further picture starts. The picture whose output is being made visible is finished,
    // those under way are abandoned (their temporary files removed, their sources untouched),
    // parked names are restored, and the conversion ends as a finished one does, with
    // summary.stopped set. Any time on the scheduler's thread.
    void RequestStop();
    bool IsRunning() const { return m_running; }

    // The same, run to the end on the calling thread, for callers without an event loop.
    BatchSummary RunBatch();
    BatchSummary RunManual();

  private:
    enum class EntryOutcome { Converted, NotConverted, Deferred };
    enum class Incomplete { TryLater, Final, LeaveToLaterBatch };
    // What the job is waiting for between two steps.
    enum class Waiting { Nothing, Pause, LogRetry, WorkerResult, Settled };
    struct Attempt {
        bool saved = false;
        bool incomplete = false;
        bool timesPassed = false;
        // The source as its output was made from it, taken after the batch's own attribute
        // change: what it must still be when it is deleted or parked.
        std::optional<FileSignature> sourceChecked;
    };
    struct Deferral {
        std::optional<FileSignature> signature;
        int count = 0;
        int settleWaitsBefore = 0;  // settle waits done when the signature was taken
    };
    // One entry of a pass: its output name and, when its picture was handed to the workers,
    // the ticket of that work and whether it was handed over in the entry's own turn.
    struct PlannedEntry {
        std::string entry;
        std::string outputName;
        std::optional<ConversionPipeline::Ticket> ticket;
        bool startedInTurn = false;
        ReachedEntry source;
        ReachedEntry output;  // once the output is in place
    };

    BatchSummary RunToEnd(bool manual);
    void Begin(StepScheduler& scheduler, Finished finished);

    // The steps. Each runs as one call on the scheduler's thread and hands over to the next.
    void BeginManual();
    void BeginBatch();
    void BeginPasses(std::vector<std::string> listing);
    void BeginPassOrEnd();
    void TakeNextEntry();
    void ConvertCurrentEntry();
    void ShowEntry(const HiddenOutput& hidden);
    void EndEntry(EntryOutcome outcome);
    void EndPass();
    void EndConversion();
    void Finish();
    void StopAtEntryBoundary();

    // Scheduling: a step posted now, after one of the batch's pauses, or when the workers have
    // news (OnWorkerNews looks at what the job waits for).
    void Then(std::function<void()> step);
    void ThenAfterPause(std::chrono::milliseconds pause, std::function<void()> step);
    void OnWorkerNews();
    StepScheduler::Step Guarded(std::function<void()> step);
    // The current entry's visible steps, one call each, in order. Each but the last hands over
    // to the next (RunEntryStep); the last ends the entry.
    void QueueEntryStep(std::function<void()> step);
    void RunEntryStep();

    void Reset();
    std::vector<std::string> ListSourceFolder();
    std::vector<std::string> ListOutputFolder() const;
    bool IsPending(const std::string& entry) const;
    int CountPending(const std::vector<std::string>& listing) const;
    bool OnlyDeferredPending(const std::vector<std::string>& listing) const;
    void HandOver();
    PlannedEntry PlanEntry(const std::string& entry, bool inTurn);
    bool MayConvert(const std::string& entry, const std::string& outputName) const;
    PictureTask MakeTask(const PlannedEntry& planned);
    Attempt PublishOutput(const HiddenOutput& hidden, PlannedEntry& planned);
    void QueueFinishEntry(const Attempt& attempt);
    void NoteFound(const std::vector<std::string>& listing);
    void NoteDone(const std::string& entry);

    bool WouldReplaceInputFile(const std::string& entry, const std::string& outputName) const;
    bool CollidesInBatch(const std::string& entry, const std::string& outputName) const;
    Incomplete JudgeIncomplete(const std::string& entry, const std::string& sourcePath);
    void DisposeOfSource(const std::string& entry, const ReachedEntry& source, bool saved,
                         const std::optional<FileSignature>& checked);
    void KeepChangedSource(const std::string& entry);
    ReachedEntry HoldParked(const std::string& parkedName, const ReachedEntry& source);
    void TidySourceFolder();
    // Appends to the log as an entry step: a log that cannot be opened is tried again after
    // kLogRetryDelay on a timer, then reported.
    void QueueLog(const std::string& text);
    void LogNow(const std::string& text, bool retried);
    std::string NextTemporaryPath();
    // The paths the log names a picture by.
    std::string SourcePath(const std::string& entry) const;
    std::string OutputPath(const std::string& outputName) const;
    // The path every operation on a source goes through.
    ReachedEntry ReachSource(const std::string& entry) const;

    CPictureOperations& m_operations;
    ConversionObserver& m_observer;
    BatchSettings m_settings;
    ConversionOptions m_options;
    bool m_manual = false;
    bool m_sameFolder = false;
    bool m_tree = false;  // the whole tree below the input folder, not the folder alone
    BatchSummary m_summary;
    std::set<std::string> m_settled;                   // not to be tried again in this batch
    std::map<std::string, Deferral> m_deferrals;       // entry -> last time it was put off
    std::map<std::string, std::string> m_outputOwner;  // output name -> entry that made it
    // What this batch set aside, to be given back, each with the parked name as the batch
    // reached it: through the subfolder it was parked in while that is held (see HoldParked).
    struct ParkedSource {
        ParkingRecord record;
        ReachedEntry parked;  // empty: reached anew from record.folder when it is given back
    };
    std::vector<ParkedSource> m_parked;
    // Subfolders held open for their parked names, a bounded number (kHeldParkingFolders).
    std::map<std::string, std::shared_ptr<const FileDescriptor>, std::less<>> m_parkingFolders;
    std::set<std::string> m_changedAfterOutput;  // kept once: changed after its output was made
    std::set<std::string> m_notConverted;        // logged or left to a later batch, and still there
    int m_settleWaits = 0;
    unsigned m_temporaryCounter = 0;
    ParkingJournal m_parkingJournal{m_settings.logPath};
    std::set<std::string> m_unfinished;  // found in this batch and not done with yet
    BatchProgress m_progress;
    std::size_t m_window = 1;  // entries handed to the workers ahead of the batch's thread
    int m_processors = 1;      // the processors the program may use, read when the batch starts

    // The job.
    StepScheduler* m_scheduler = nullptr;
    Finished m_finished;
    bool m_running = false;
    bool m_stopRequested = false;
    Waiting m_waiting = Waiting::Nothing;
    // Steps posted under an older epoch are void: a stop cancels a pending pause this way.
    std::uint64_t m_epoch = 0;
    // Posted steps hold this weakly: a step that comes after the job is gone does nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::optional<ConversionPipeline> m_pipeline;
    std::vector<std::string> m_listing;  // the pass's listing
    std::size_t m_nextInListing = 0;
    std::deque<PlannedEntry> m_ahead;
    std::optional<PlannedEntry> m_current;
    std::deque<std::function<void()>> m_entrySteps;
};

}  // namespace fotoshuttle
