#include "convert/BatchConversion.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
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

void BatchConverter::Reset() {
    m_summary = BatchSummary{};
    m_settled.clear();
    m_deferrals.clear();
    m_outputOwner.clear();
    m_parkedFailures.clear();
    m_notConverted.clear();
    m_settleWaits = 0;
    m_sameFolder = IsSameFolder(m_settings.sourceFolder, m_settings.outputFolder);
    m_unfinished.clear();
    m_progress = BatchProgress{};
}

BatchSummary BatchConverter::RunBatch() {
    m_manual = false;
    m_options = m_settings.options;
    m_observer.EnterBusy(false);
    Wait(m_settings.delay);
    Reset();
    RunPassesAndTidy(ListSourceFolder());
    return m_summary;
}

BatchSummary BatchConverter::RunManual() {
    m_manual = true;
    Reset();
    std::vector<std::string> listing = ListSourceFolder();
    bool anyEligible = false;
    for (const std::string& entry : listing) {
        anyEligible = anyEligible || IsEligibleEntry(entry);
    }
    if (!anyEligible) {
        ShowMessageBox(std::string(kNoPicturesToProcessMessage));
        m_observer.ShowOutputListing(ListFolder(m_settings.outputFolder));
        return m_summary;
    }
    ManualChoiceOutcome choices =
        ReadManualChoices(m_observer.ReadChoiceControls(), m_settings.options);
    m_observer.StoreChoices(choices.options);
    if (choices.refusal) {
        ShowMessageBox(*choices.refusal);
        return m_summary;
    }
    m_options = choices.options;
    m_observer.EnterBusy(true);
    RunPassesAndTidy(std::move(listing));
    return m_summary;
}

std::vector<std::string> BatchConverter::ListSourceFolder() {
    std::vector<std::string> listing = ListFolder(m_settings.sourceFolder);
    m_observer.ShowSourceListing(listing);
    return listing;
}

void BatchConverter::RunPassesAndTidy(std::vector<std::string> listing) {
    m_summary.ran = true;
    // Read once a batch: every picture of it is encoded for the same processors.
    m_processors = UsableProcessorCount();
    const int picturesInFlight =
        m_settings.picturesInFlight > 0 ? m_settings.picturesInFlight : m_processors;
    m_pipeline.emplace(
        m_operations, m_settings.background, picturesInFlight,
        m_settings.workerWaiting != nullptr ? *m_settings.workerWaiting : m_blockingWaiting);
    // Enough pictures handed over that every worker has the next one while this thread shows
    // the last; one at a time, each only in its turn.
    m_window = picturesInFlight == 1 ? 1 : 2 * static_cast<std::size_t>(picturesInFlight);
    while (CountPending(listing) > 0) {
        NoteFound(listing);
        RunPass(listing);
        ++m_summary.passes;
        listing = ListSourceFolder();
        if (OnlyDeferredPending(listing)) {
            Wait(m_settings.settleInterval);
            ++m_settleWaits;
        }
    }
    m_pipeline.reset();
    TidySourceFolder();
    ListSourceFolder();
    m_observer.ShowOutputListing(ListFolder(m_settings.outputFolder));
    m_observer.RestoreControlState();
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

void BatchConverter::RunPass(const std::vector<std::string>& listing) {
    // Converting an entry settles at most that entry, so the entries still to come in this pass
    // are known in advance.
    std::deque<PlannedEntry> ahead;
    auto next = listing.begin();
    auto handOver = [&] {
        while (ahead.size() < m_window) {
            next = std::find_if(next, listing.end(),
                                [this](const std::string& entry) { return IsPending(entry); });
            if (next == listing.end()) {
                return;
            }
            ahead.push_back(PlanEntry(*next, ahead.empty()));
            ++next;
        }
    };
    handOver();
    while (!ahead.empty()) {
        PlannedEntry planned = std::move(ahead.front());
        ahead.pop_front();
        const std::string entry = planned.entry;
        const EntryOutcome outcome = ConvertEntry(std::move(planned));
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
        if (outcome != EntryOutcome::Deferred || m_settled.contains(entry)) {
            NoteDone(entry);
        }
        handOver();
    }
    m_pipeline->Settle();
}

BatchConverter::PlannedEntry BatchConverter::PlanEntry(const std::string& entry, bool inTurn) {
    PlannedEntry planned{entry, OutputEntryName(entry, m_options.format), std::nullopt, inTurn};
    // Checked again in the entry's turn, when the earlier entries are done.
    if (MayConvert(entry, planned.outputName)) {
        planned.ticket = m_pipeline->Submit(MakeTask(entry));
    }
    return planned;
}

BatchConverter::EntryOutcome BatchConverter::ConvertEntry(PlannedEntry planned) {
    const std::string& entry = planned.entry;
    const std::string& outputName = planned.outputName;
    Attempt attempt;
    if (MayConvert(entry, outputName)) {
        const HiddenOutput hidden = TakeHiddenOutput(planned);
        attempt = PublishOutput(hidden, OutputPath(outputName));
        if (attempt.incomplete) {
            switch (JudgeIncomplete(entry, hidden.sourcePath)) {
                case Incomplete::TryLater:
                    return EntryOutcome::Deferred;
                case Incomplete::LeaveToLaterBatch:
                    m_deferrals.erase(entry);
                    m_settled.insert(entry);
                    m_notConverted.insert(entry);
                    return EntryOutcome::Deferred;
                case Incomplete::Final:
                    break;
            }
        }
    } else if (planned.ticket) {
        m_pipeline->Abandon(*planned.ticket);
    }
    m_deferrals.erase(entry);
    return FinishEntry(entry, outputName, attempt);
}

bool BatchConverter::MayConvert(const std::string& entry, const std::string& outputName) const {
    return BatchSaveRoutine(m_options.format) != nullptr &&
           !WouldReplaceInputFile(entry, outputName) && !CollidesInBatch(entry, outputName);
}

PictureTask BatchConverter::MakeTask(const std::string& entry) {
    PictureTask task;
    task.sourcePath = SourcePath(entry);
    task.temporaryPath = NextTemporaryPath();
    task.save = BatchSaveRoutine(m_options.format);
    task.outputFormat = FindFormatByOutputExtension(m_options.format);
    task.resize = m_options.Resizes();
    task.width = m_options.width;
    task.height = m_options.height;
    // The machine's processors, not the pictures in flight: one at a time and every processor
    // write the same bytes.
    task.encoderThreads = m_processors;
    return task;
}

HiddenOutput BatchConverter::TakeHiddenOutput(PlannedEntry& planned) {
    if (planned.ticket) {
        HiddenOutput hidden = m_pipeline->Take(*planned.ticket);
        // Read before its turn, from a file that has changed since: one at a time would have
        // read it now, so read it again.
        if (planned.startedInTurn || hidden.before == ReadFileSignature(hidden.sourcePath)) {
            return hidden;
        }
        if (hidden.written) {
            RemoveFile(hidden.temporaryPath);
        }
    }
    return m_pipeline->Take(m_pipeline->Submit(MakeTask(planned.entry), true));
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
                                                      const std::string& outputPath) {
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
    SetPlainAttributes(temporaryPath);
    attempt.timesPassed = m_options.PassesTimesOn() && PassFileTimesOn(sourcePath, temporaryPath);
    if (::rename(temporaryPath.c_str(), outputPath.c_str()) != 0) {
        RemoveFile(temporaryPath);
        attempt.timesPassed = false;
        return attempt;
    }
    attempt.saved = true;
    return attempt;
}

BatchConverter::EntryOutcome BatchConverter::FinishEntry(const std::string& entry,
                                                         const std::string& outputName,
                                                         const Attempt& attempt) {
    const std::string sourcePath = SourcePath(entry);
    const std::string outputPath = OutputPath(outputName);
    if (attempt.saved) {
        m_notConverted.erase(entry);
    } else {
        m_notConverted.insert(entry);
        Log(outputPath + std::string(kNotConvertedSuffix) + std::string(kLineEnd));
    }
    SetPlainAttributes(sourcePath);
    if (attempt.saved) {
        SetPlainAttributes(outputPath);
        m_outputOwner[outputName] = entry;
    }
    // The times were put on the output before it was renamed into place; an output that was
    // not written has no times to take.
    if (m_options.PassesTimesOn() && !attempt.timesPassed) {
        Log(sourcePath + std::string(kTimestampNotPassedSuffix) + std::string(kLineEnd));
        ++m_summary.timestampFailures;
    }
    DisposeOfSource(entry, attempt.saved);
    return attempt.saved ? EntryOutcome::Converted : EntryOutcome::NotConverted;
}

bool BatchConverter::WouldReplaceInputFile(const std::string& entry,
                                           const std::string& outputName) const {
    if (!m_sameFolder) {
        return false;
    }
    return outputName == entry || PathExists(SourcePath(outputName));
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

void BatchConverter::DisposeOfSource(const std::string& entry, bool saved) {
    const std::string sourcePath = SourcePath(entry);
    if (saved && m_options.DeletesSources()) {
        if (!RemoveFile(sourcePath)) {
            m_settled.insert(entry);
        }
        return;
    }
    const std::string parked = ParkedEntryName(entry);
    // Noted before it happens, so that a run killed now has the name given back at the next start.
    if (!m_parkingJournal.Record(m_settings.sourceFolder, entry, parked) ||
        !MoveWithoutReplacing(sourcePath, SourcePath(parked))) {
        m_settled.insert(entry);
        return;
    }
    if (!saved && m_options.DeletesSources()) {
        m_parkedFailures.emplace_back(parked, entry);
    }
}

void BatchConverter::TidySourceFolder() {
    const bool deletes = m_options.DeletesSources();
    for (const std::string& entry : ListSourceFolder()) {
        const std::string path = SourcePath(entry);
        // A picture whose name holds the companion extension is deleted only once converted.
        if (deletes && IsCompanionEntry(entry) && !m_notConverted.contains(entry)) {
            SetPlainAttributes(path);
            RemoveFile(path);
        } else if (!deletes && IsParkedEntry(entry)) {
            SetPlainAttributes(path);
            MoveWithoutReplacing(path, SourcePath(UnparkedEntryName(entry)));
        }
    }
    // Failed sources under the delete choice were only parked to end the passes.
    for (const auto& [parked, original] : m_parkedFailures) {
        MoveWithoutReplacing(SourcePath(parked), SourcePath(original));
    }
    m_parkingJournal.Settle();
}

void BatchConverter::Log(const std::string& text) {
    AppendLog(m_settings.logPath, text);
    if (m_manual) {
        ShowMessageBox(text.substr(0, text.size() - kLineEnd.size()));
    }
}

void BatchConverter::Wait(std::chrono::milliseconds duration) {
    if (m_settings.wait) {
        m_settings.wait(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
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

}  // namespace fotoshuttle
