#include "convert/BatchConversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "convert/ErrorLog.h"
#include "convert/FolderListing.h"
#include "convert/PictureNames.h"
#include "convert/TemporaryNames.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessInfo.h"

namespace fotoshuttle {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Subfolders a batch holds open for the names it parked in them; the names of any further
// folders are reached anew when they are given back. Bounded: a tree may hold thousands of
// folders, and the process's descriptors are few.
constexpr std::size_t kHeldParkingFolders = 64;

bool IsSameFile(const FileDescriptor& a, const FileDescriptor& b) {
    struct stat infoA {};
    struct stat infoB {};
    return ::fstat(a.get(), &infoA) == 0 && ::fstat(b.get(), &infoB) == 0 &&
           infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

// The save routine a batch uses for the chosen format: that of a format with an encoder, or
// none, and then nothing is converted.
SaveRoutine BatchSaveRoutine(const std::string& format) {
    const PictureFormat* chosen = FindFormatByOutputExtension(format);
    return chosen != nullptr && chosen->encode != nullptr ? chosen->save : nullptr;
}

}  // namespace

BatchConverter::BatchConverter(CPictureOperations& operations, ConversionObserver& observer,
                               BatchSettings settings)
    : m_operations(operations), m_observer(observer), m_settings(std::move(settings)) {}

BatchConverter::~BatchConverter() = default;

void BatchConverter::Reset() {
    m_summary = BatchSummary{};
    m_settled.clear();
    m_deferrals.clear();
    m_outputOwner.clear();
    m_parked.clear();
    m_parkingFolders.clear();
    m_changedAfterOutput.clear();
    m_notConverted.clear();
    m_settleWaits = 0;
    m_sameFolder = IsSameFolder(m_settings.sourceFolder, m_settings.outputFolder);
    m_tree = m_settings.options.includeSubfolders;
    m_unfinished.clear();
    m_progress = BatchProgress{};
}

BatchSummary BatchConverter::RunBatch() {
    return RunToEnd(false);
}

BatchSummary BatchConverter::RunManual() {
    return RunToEnd(true);
}

BatchSummary BatchConverter::RunToEnd(bool manual) {
    InlineSteps steps;
    bool ended = false;
    BatchSummary summary;
    Finished finished = [&](const BatchSummary& result) {
        summary = result;
        ended = true;
    };
    manual ? StartManual(steps, finished) : StartBatch(steps, finished);
    steps.RunUntil([&] { return ended; });
    return summary;
}

void BatchConverter::Begin(StepScheduler& scheduler, Finished finished) {
    m_scheduler = &scheduler;
    m_finished = std::move(finished);
    m_running = true;
    m_stopRequested = false;
    m_waiting = Waiting::Nothing;
}

void BatchConverter::StartBatch(StepScheduler& scheduler, Finished finished) {
    Begin(scheduler, std::move(finished));
    m_manual = false;
    m_options = m_settings.options;
    m_observer.EnterBusy(false);
    ThenAfterPause(m_settings.delay, [this] { BeginBatch(); });
}

void BatchConverter::StartManual(StepScheduler& scheduler, Finished finished) {
    Begin(scheduler, std::move(finished));
    m_manual = true;
    BeginManual();
}

void BatchConverter::BeginBatch() {
    if (m_stopRequested) {
        EndConversion();
        return;
    }
    Reset();
    BeginPasses(ListSourceFolder());
}

void BatchConverter::BeginManual() {
    Reset();
    std::vector<std::string> listing = ListSourceFolder();
    bool anyEligible = false;
    for (const std::string& entry : listing) {
        anyEligible = anyEligible || IsEligibleEntry(entry);
    }
    if (!anyEligible) {
        ShowMessageBox(std::string(kNoPicturesToProcessMessage));
        m_observer.ShowOutputListing(ListOutputFolder());
        Then([this] { Finish(); });
        return;
    }
    ManualChoiceOutcome choices =
        ReadManualChoices(m_observer.ReadChoiceControls(), m_settings.options);
    m_observer.StoreChoices(choices.options);
    if (choices.refusal) {
        ShowMessageBox(*choices.refusal);
        Then([this] { Finish(); });
        return;
    }
    m_options = choices.options;
    m_observer.EnterBusy(true);
    BeginPasses(std::move(listing));
}

std::vector<std::string> BatchConverter::ListSourceFolder() {
    // An output folder inside the input folder holds outputs, not pictures to convert.
    std::vector<std::string> listing =
        m_tree ? ListFolderTree(m_settings.sourceFolder, m_settings.outputFolder)
               : ListFolder(m_settings.sourceFolder);
    m_observer.ShowSourceListing(listing);
    return listing;
}

std::vector<std::string> BatchConverter::ListOutputFolder() const {
    return m_tree ? ListFolderTree(m_settings.outputFolder, m_settings.sourceFolder)
                  : ListFolder(m_settings.outputFolder);
}

void BatchConverter::BeginPasses(std::vector<std::string> listing) {
    m_summary.ran = true;
    // Read once a batch: every picture of it is encoded for the same processors, and its
    // pictures share one budget, taken from the memory available as the batch starts.
    m_processors = UsableProcessorCount();
    const int picturesInFlight =
        m_settings.picturesInFlight > 0 ? m_settings.picturesInFlight : m_processors;
    const std::uint64_t memoryBudget =
        m_settings.memoryBudget > 0 ? m_settings.memoryBudget : BatchMemoryBudget();
    // Workers post their news; a post that comes after the job is gone does nothing.
    StepScheduler* scheduler = m_scheduler;
    m_pipeline.emplace(m_operations, m_settings.background, picturesInFlight, memoryBudget,
                       [this, scheduler, alive = std::weak_ptr<int>(m_alive)] {
                           scheduler->Post([this, alive] {
                               if (!alive.expired()) {
                                   OnWorkerNews();
                               }
                           });
                       });
    // Enough pictures handed over that every worker has the next one while this thread shows
    // the last; one at a time, each only in its turn.
    m_window = picturesInFlight == 1 ? 1 : 2 * static_cast<std::size_t>(picturesInFlight);
    m_listing = std::move(listing);
    BeginPassOrEnd();
}

void BatchConverter::BeginPassOrEnd() {
    if (m_stopRequested) {
        StopAtEntryBoundary();
        return;
    }
    if (CountPending(m_listing) == 0) {
        EndConversion();
        return;
    }
    NoteFound(m_listing);
    // Converting an entry settles at most that entry, so the entries still to come in this pass
    // are known in advance.
    m_nextInListing = 0;
    m_ahead.clear();
    HandOver();
    TakeNextEntry();
}

void BatchConverter::HandOver() {
    while (m_ahead.size() < m_window && !m_stopRequested) {
        while (m_nextInListing < m_listing.size() && !IsPending(m_listing[m_nextInListing])) {
            ++m_nextInListing;
        }
        if (m_nextInListing == m_listing.size()) {
            return;
        }
        m_ahead.push_back(PlanEntry(m_listing[m_nextInListing], m_ahead.empty()));
        ++m_nextInListing;
    }
}

void BatchConverter::TakeNextEntry() {
    if (m_stopRequested) {
        StopAtEntryBoundary();
        return;
    }
    if (m_ahead.empty()) {
        EndPass();
        return;
    }
    m_current = std::move(m_ahead.front());
    m_ahead.pop_front();
    if (!MayConvert(m_current->entry, m_current->outputName)) {
        if (m_current->ticket) {
            m_pipeline->Abandon(*m_current->ticket);
        }
        m_deferrals.erase(m_current->entry);
        QueueFinishEntry(Attempt{});
        return;
    }
    ConvertCurrentEntry();
}

void BatchConverter::ConvertCurrentEntry() {
    PlannedEntry& planned = *m_current;
    if (m_stopRequested) {
        // Not shown yet: abandoned, its source untouched.
        if (planned.ticket) {
            m_pipeline->Abandon(*planned.ticket);
        }
        m_current.reset();
        StopAtEntryBoundary();
        return;
    }
    if (!planned.ticket) {
        planned.ticket = m_pipeline->Submit(MakeTask(planned), true);
        planned.startedInTurn = true;
    }
    std::optional<HiddenOutput> hidden = m_pipeline->TryTake(*planned.ticket);
    if (!hidden) {
        m_waiting = Waiting::WorkerResult;
        return;
    }
    // Read before its turn, from a file that has changed since: one at a time would have read
    // it now, so read it again.
    if (!planned.startedInTurn && hidden->before != ReadFileSignature(hidden->sourcePath)) {
        if (hidden->written) {
            RemoveFile(hidden->temporaryPath);
        }
        planned.ticket.reset();
        ConvertCurrentEntry();
        return;
    }
    Then([this, shown = std::move(*hidden)] { ShowEntry(shown); });
}

void BatchConverter::ShowEntry(const HiddenOutput& hidden) {
    const std::string entry = m_current->entry;
    const Attempt attempt = PublishOutput(hidden, *m_current);
    if (attempt.incomplete) {
        switch (JudgeIncomplete(entry, hidden.sourcePath)) {
            case Incomplete::TryLater:
                EndEntry(EntryOutcome::Deferred);
                return;
            case Incomplete::LeaveToLaterBatch:
                m_deferrals.erase(entry);
                m_settled.insert(entry);
                m_notConverted.insert(entry);
                EndEntry(EntryOutcome::Deferred);
                return;
            case Incomplete::Final:
                break;
        }
    }
    m_deferrals.erase(entry);
    QueueFinishEntry(attempt);
}

void BatchConverter::EndEntry(EntryOutcome outcome) {
    switch (outcome) {
        case EntryOutcome::Converted:
            ++m_summary.converted;
            break;
        case EntryOutcome::NotConverted:
            ++m_summary.notConverted;
            break;
        case EntryOutcome::Deferred:
            ++m_summary.deferred;
            break;
    }
    const std::string entry = m_current->entry;
    if (outcome != EntryOutcome::Deferred || m_settled.contains(entry)) {
        NoteDone(entry);
    }
    m_current.reset();
    HandOver();
    Then([this] { TakeNextEntry(); });
}

void BatchConverter::EndPass() {
    if (!m_pipeline->Settled()) {
        m_waiting = Waiting::Settled;
        return;
    }
    ++m_summary.passes;
    m_listing = ListSourceFolder();
    if (OnlyDeferredPending(m_listing)) {
        ThenAfterPause(m_settings.settleInterval, [this] {
            ++m_settleWaits;
            BeginPassOrEnd();
        });
        return;
    }
    Then([this] { BeginPassOrEnd(); });
}

void BatchConverter::StopAtEntryBoundary() {
    m_summary.stopped = true;
    for (const PlannedEntry& planned : m_ahead) {
        if (planned.ticket) {
            m_pipeline->Abandon(*planned.ticket);
        }
    }
    m_ahead.clear();
    // Whatever a worker is still converting ends before anything is tidied: its temporary file
    // is gone by then.
    if (m_pipeline && !m_pipeline->Settled()) {
        m_waiting = Waiting::Settled;
        return;
    }
    EndConversion();
}

void BatchConverter::EndConversion() {
    m_pipeline.reset();
    TidySourceFolder();
    ListSourceFolder();
    m_observer.ShowOutputListing(ListOutputFolder());
    m_observer.RestoreControlState();
    Finish();
}

void BatchConverter::Finish() {
    m_running = false;
    m_waiting = Waiting::Nothing;
    // Last: the owner may end the job from here.
    Finished finished = std::move(m_finished);
    if (finished) {
        finished(m_summary);
    }
}

void BatchConverter::RequestStop() {
    if (!m_running || m_stopRequested) {
        return;
    }
    m_stopRequested = true;
    switch (m_waiting) {
        case Waiting::Pause:
            // The delay or a settle wait: the steps it would have run are void.
            ++m_epoch;
            m_waiting = Waiting::Nothing;
            Then([this] { StopAtEntryBoundary(); });
            break;
        case Waiting::WorkerResult:
            m_waiting = Waiting::Nothing;
            Then([this] { ConvertCurrentEntry(); });
            break;
        case Waiting::Settled:   // the workers' news ends the wait
        case Waiting::LogRetry:  // the entry's steps are finished first
        case Waiting::Nothing:   // a step is under way, or one is posted: they look at the flag
            break;
    }
}

void BatchConverter::Then(std::function<void()> step) {
    m_scheduler->Post(Guarded(std::move(step)));
}

void BatchConverter::ThenAfterPause(std::chrono::milliseconds pause, std::function<void()> step) {
    if (m_settings.wait) {
        m_settings.wait(pause);
        Then(std::move(step));
        return;
    }
    m_waiting = Waiting::Pause;
    m_scheduler->PostAfter(pause, Guarded([this, step = std::move(step)] {
                               m_waiting = Waiting::Nothing;
                               step();
                           }));
}

StepScheduler::Step BatchConverter::Guarded(std::function<void()> step) {
    return [this, alive = std::weak_ptr<int>(m_alive), epoch = m_epoch, step = std::move(step)] {
        if (!alive.expired() && epoch == m_epoch) {
            step();
        }
    };
}

void BatchConverter::OnWorkerNews() {
    switch (m_waiting) {
        case Waiting::WorkerResult:
            m_waiting = Waiting::Nothing;
            ConvertCurrentEntry();
            break;
        case Waiting::Settled:
            m_waiting = Waiting::Nothing;
            m_stopRequested ? StopAtEntryBoundary() : EndPass();
            break;
        case Waiting::Nothing:
        case Waiting::Pause:
        case Waiting::LogRetry:
            break;
    }
}

bool BatchConverter::IsPending(const std::string& entry) const {
    return IsEligibleEntry(entry) && !m_settled.contains(entry);
}

int BatchConverter::CountPending(const std::vector<std::string>& listing) const {
    int pending = 0;
    for (const std::string& entry : listing) {
        pending += IsPending(entry) ? 1 : 0;
    }
    return pending;
}

bool BatchConverter::OnlyDeferredPending(const std::vector<std::string>& listing) const {
    bool any = false;
    for (const std::string& entry : listing) {
        if (IsPending(entry)) {
            if (!m_deferrals.contains(entry)) {
                return false;
            }
            any = true;
        }
    }
    return any;
}

BatchConverter::PlannedEntry BatchConverter::PlanEntry(const std::string& entry, bool inTurn) {
    PlannedEntry planned{
        entry, OutputEntryName(entry, m_options.format), std::nullopt, inTurn, ReachSource(entry),
        {}};
    // Checked again in the entry's turn, when the earlier entries are done.
    if (MayConvert(entry, planned.outputName)) {
        planned.ticket = m_pipeline->Submit(MakeTask(planned));
    }
    return planned;
}

bool BatchConverter::MayConvert(const std::string& entry, const std::string& outputName) const {
    return BatchSaveRoutine(m_options.format) != nullptr &&
           !WouldReplaceInputFile(entry, outputName) && !CollidesInBatch(entry, outputName);
}

PictureTask BatchConverter::MakeTask(const PlannedEntry& planned) {
    PictureTask task;
    task.sourcePath = planned.source.path;
    task.sourceFolder = planned.source.pin;
    task.temporaryPath = NextTemporaryPath();
    task.save = BatchSaveRoutine(m_options.format);
    task.outputFormat = FindFormatByOutputExtension(m_options.format);
    task.resize = m_options.Resizes();
    task.width = m_options.width;
    task.height = m_options.height;
    task.removeLocation = m_options.removeLocation;
    // The machine's processors, not the pictures in flight: one at a time and every processor
    // write the same bytes.
    task.encoderThreads = m_processors;
    return task;
}

void BatchConverter::NoteFound(const std::vector<std::string>& listing) {
    const int before = m_progress.found;
    for (const std::string& entry : listing) {
        if (IsPending(entry) && m_unfinished.insert(entry).second) {
            ++m_progress.found;
        }
    }
    if (m_progress.found != before) {
        m_observer.ShowProgress(m_progress);
    }
}

void BatchConverter::NoteDone(const std::string& entry) {
    if (m_unfinished.erase(entry) > 0) {
        ++m_progress.done;
        m_observer.ShowProgress(m_progress);
    }
}

BatchConverter::Attempt BatchConverter::PublishOutput(const HiddenOutput& hidden,
                                                      PlannedEntry& planned) {
    Attempt attempt;
    const std::string& sourcePath = hidden.sourcePath;
    const std::string& temporaryPath = hidden.temporaryPath;
    const std::optional<FileSignature>& before = hidden.before;
    if (!hidden.loaded) {
        attempt.incomplete = hidden.loadFailure == LoadStatus::Truncated ||
                             (before && before->size == 0) ||
                             before != ReadFileSignature(sourcePath);
        return attempt;
    }
    if (!hidden.written) {
        return attempt;
    }
    // A source that changed while it was read may have given half a picture.
    if (!before || before != ReadFileSignature(sourcePath)) {
        RemoveFile(temporaryPath);
        attempt.incomplete = true;
        return attempt;
    }
    SetPlainAttributes(sourcePath);
    // Our own attribute change moves the change time: what the source is checked against
    // before it is disposed of is the checked file as it stands after it.
    attempt.sourceChecked = ReadFileSignature(sourcePath);
    SetPlainAttributes(temporaryPath);
    attempt.timesPassed = m_options.PassesTimesOn() && PassFileTimesOn(sourcePath, temporaryPath);
    // The hidden file stays in the top output folder, on the same file system as the output.
    ReachedEntry output = ReachEntryMakingFolders(m_settings.outputFolder, planned.outputName);
    if (output.path.empty() || ::rename(temporaryPath.c_str(), output.path.c_str()) != 0) {
        RemoveFile(temporaryPath);
        attempt.timesPassed = false;
        return attempt;
    }
    planned.output = std::move(output);
    attempt.saved = true;
    return attempt;
}

void BatchConverter::QueueFinishEntry(const Attempt& attempt) {
    const std::string entry = m_current->entry;
    const std::string outputName = m_current->outputName;
    // Held by the steps too: their paths lead through the folders these hold open.
    const ReachedEntry source = m_current->source;
    const ReachedEntry output = m_current->output;
    const bool saved = attempt.saved;
    if (saved) {
        m_notConverted.erase(entry);
    } else {
        m_notConverted.insert(entry);
        QueueLog(OutputPath(outputName) + std::string(kNotConvertedSuffix) + std::string(kLineEnd));
    }
    QueueEntryStep([this, entry, outputName, source, output, saved] {
        SetPlainAttributes(source.path);
        if (saved) {
            SetPlainAttributes(output.path);
            m_outputOwner[outputName] = entry;
        }
        RunEntryStep();
    });
    // The times were put on the output before it was renamed into place; an output that was
    // not written has no times to take.
    if (m_options.PassesTimesOn() && !attempt.timesPassed) {
        ++m_summary.timestampFailures;
        QueueLog(SourcePath(entry) + std::string(kTimestampNotPassedSuffix) +
                 std::string(kLineEnd));
    }
    QueueEntryStep([this, entry, source, saved, checked = attempt.sourceChecked] {
        DisposeOfSource(entry, source, saved, checked);
        EndEntry(saved ? EntryOutcome::Converted : EntryOutcome::NotConverted);
    });
    Then([this] { RunEntryStep(); });
}

void BatchConverter::QueueEntryStep(std::function<void()> step) {
    m_entrySteps.push_back(std::move(step));
}

void BatchConverter::RunEntryStep() {
    if (m_entrySteps.empty()) {
        return;
    }
    std::function<void()> step = std::move(m_entrySteps.front());
    m_entrySteps.pop_front();
    step();
}

bool BatchConverter::WouldReplaceInputFile(const std::string& entry,
                                           const std::string& outputName) const {
    if (!m_sameFolder) {
        return false;
    }
    return outputName == entry || PathExists(ReachSource(outputName).path);
}

bool BatchConverter::CollidesInBatch(const std::string& entry,
                                     const std::string& outputName) const {
    auto owner = m_outputOwner.find(outputName);
    return owner != m_outputOwner.end() && owner->second != entry;
}

BatchConverter::Incomplete BatchConverter::JudgeIncomplete(const std::string& entry,
                                                           const std::string& sourcePath) {
    const std::optional<FileSignature> now = ReadFileSignature(sourcePath);
    auto earlier = m_deferrals.find(entry);
    if (earlier == m_deferrals.end()) {
        m_deferrals[entry] = Deferral{now, 1, m_settleWaits};
        return Incomplete::TryLater;
    }
    Deferral& deferral = earlier->second;
    if (deferral.signature == now && m_settleWaits != deferral.settleWaitsBefore) {
        // Unchanged over a whole settle wait: nobody is writing it, so it is as complete as
        // it will get.
        return Incomplete::Final;
    }
    if (deferral.count >= m_settings.maxDeferrals) {
        return Incomplete::LeaveToLaterBatch;
    }
    ++deferral.count;
    if (deferral.signature != now) {
        deferral.signature = now;
        deferral.settleWaitsBefore = m_settleWaits;
    }
    return Incomplete::TryLater;
}

void BatchConverter::DisposeOfSource(const std::string& entry, const ReachedEntry& source,
                                     bool saved, const std::optional<FileSignature>& checked) {
    const std::string& sourcePath = source.path;
    // The log's retry and the boxes may come between the last check and now: a source that
    // changed meanwhile is a new version, which its output does not show.
    const std::optional<FileSignature> now = ReadFileSignature(sourcePath);
    if (saved && now && now != checked) {
        KeepChangedSource(entry);
        return;
    }
    if (saved && m_options.DeletesSources()) {
        if (!RemoveFile(sourcePath)) {
            m_settled.insert(entry);
        }
        return;
    }
    // Its folder could not be reached without passing a link: nothing there is touched.
    if (sourcePath.empty()) {
        m_settled.insert(entry);
        return;
    }
    // Noted before it happens, so that a run killed now has the name given back at the next start.
    std::optional<ParkingRecord> record =
        m_parkingJournal.Record(m_settings.sourceFolder, entry, ParkedEntryName(entry), sourcePath);
    if (!record || !MoveWithoutReplacing(sourcePath, source.Beside(record->parked))) {
        m_settled.insert(entry);
        return;
    }
    ReachedEntry parked = HoldParked(record->parked, source);
    m_parked.push_back({std::move(*record), std::move(parked)});
}

ReachedEntry BatchConverter::HoldParked(const std::string& parkedName, const ReachedEntry& source) {
    // One of the input folder itself is reached by its name there, as ever. One below is given
    // back in the very folder it was parked in, even when that folder's name has been swapped
    // for something else meanwhile.
    if (!source.pin) {
        return {};
    }
    const std::string_view folder = EntryFolder(parkedName);
    auto held = m_parkingFolders.find(folder);
    if (held == m_parkingFolders.end()) {
        if (m_parkingFolders.size() >= kHeldParkingFolders) {
            return {};
        }
        held = m_parkingFolders.emplace(std::string(folder), source.pin).first;
    } else if (held->second != source.pin && !IsSameFile(*held->second, *source.pin)) {
        return {};
    }
    const std::string pinned = DescriptorPath(held->second->get());
    return ReachedEntry{pinned, pinned + "/" + std::string(EntryLastName(parkedName)),
                        held->second};
}

void BatchConverter::KeepChangedSource(const std::string& entry) {
    // Converted again by a later pass, its output replaced as that of a source copied in again;
    // one that keeps changing is left to a later batch, which its writes start.
    if (!m_changedAfterOutput.insert(entry).second) {
        m_settled.insert(entry);
    }
    // Not converted as it is now: the companion sweep spares it.
    m_notConverted.insert(entry);
}

void BatchConverter::TidySourceFolder() {
    // Cut short, the batch never reached some pictures: their companions stay with them.
    const bool sweepsCompanions = m_options.DeletesSources() && !m_summary.stopped;
    for (const std::string& entry : ListSourceFolder()) {
        // A picture whose name holds the companion extension is deleted only once converted.
        if (sweepsCompanions && IsCompanionEntry(entry) && !m_notConverted.contains(entry)) {
            const ReachedEntry companion = ReachSource(entry);
            SetPlainAttributes(companion.path);
            RemoveFile(companion.path);
        }
    }
    // Exactly what this batch set aside goes back, each under the name it had: a name of the
    // user's that merely holds the parking marker is none of it.
    for (const ParkedSource& source : m_parked) {
        const ReachedEntry parked = source.parked.path.empty()
                                        ? ReachEntry(source.record.folder, source.record.parked)
                                        : source.parked;
        if (IsStillParked(source.record, parked)) {
            SetPlainAttributes(parked.path);
            GiveBack(source.record, parked);
        }
    }
    m_parked.clear();
    m_parkingFolders.clear();
    m_parkingJournal.Settle();
}

void BatchConverter::QueueLog(const std::string& text) {
    QueueEntryStep([this, text] { LogNow(text, false); });
}

void BatchConverter::LogNow(const std::string& text, bool retried) {
    const LogAppend result = TryAppendLog(m_settings.logPath, text);
    if (result == LogAppend::Unavailable && !retried) {
        m_waiting = Waiting::LogRetry;
        m_scheduler->PostAfter(kLogRetryDelay, Guarded([this, text] {
                                   m_waiting = Waiting::Nothing;
                                   LogNow(text, true);
                               }));
        return;
    }
    if (result == LogAppend::Unavailable) {
        // Only a manual conversion waits for its boxes; a batch goes on beneath this one.
        if (m_manual) {
            ShowMessageBox(std::string(kLogUnavailableMessage));
        } else {
            ShowMessageBoxWithoutWaiting(std::string(kLogUnavailableMessage));
        }
    }
    if (m_manual) {
        ShowMessageBox(text.substr(0, text.size() - kLineEnd.size()));
    }
    Then([this] { RunEntryStep(); });
}

std::string BatchConverter::NextTemporaryPath() {
    return m_settings.outputFolder + "/" + TemporaryOutputName(++m_temporaryCounter);
}

std::string BatchConverter::SourcePath(const std::string& entry) const {
    return m_settings.sourceFolder + "/" + entry;
}

std::string BatchConverter::OutputPath(const std::string& outputName) const {
    return m_settings.outputFolder + "/" + outputName;
}

ReachedEntry BatchConverter::ReachSource(const std::string& entry) const {
    return ReachEntry(m_settings.sourceFolder, entry);
}

}  // namespace fotoshuttle
