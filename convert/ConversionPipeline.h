#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "convert/HiddenOutput.h"
#include "convert/PictureMemory.h"

namespace fotoshuttle {

// Converts pictures into their hidden temporary files on worker threads (ConvertIntoHiddenFile),
// in the order they were submitted, up to a number of pictures at once and fewer where their
// memory together would exceed the budget (FitWithinBudget). Nothing here shows a file to anyone:
// taking a result and making it visible is the caller's, on its own thread, which never waits here:
// it takes what is done and is told (resultReady) when there is more.
//
// A picture's way through: queued -> admitted (it fits beside the running ones) -> converted
// -> done, until taken. Abandoned on the way, it leaves no file: queued, it is dropped; done, its
// temporary file is removed; admitted or converting, it is marked, and its worker removes the
// file when it ends. Settled() tells when no abandoned picture is still under way.
class ConversionPipeline {
  public:
    using Ticket = std::uint64_t;

    // resultReady runs on a worker thread whenever a result is done or an abandoned picture
    // has ended. memoryBudget: what the pictures in flight may hold together, in bytes.
    ConversionPipeline(CPictureOperations& operations, const BackgroundColor& background,
                       int picturesInFlight, std::uint64_t memoryBudget,
                       std::function<void()> resultReady);
    // Drops what has not started, waits for what has, and removes unwanted temporary files.
    ~ConversionPipeline();
    ConversionPipeline(const ConversionPipeline&) = delete;
    ConversionPipeline& operator=(const ConversionPipeline&) = delete;

    // Queued behind the tasks submitted before, or, when its result is wanted next, before them.
    Ticket Submit(const PictureTask& task, bool wantedNext = false);
    // The result of a submitted task once it is done, and nothing while it is under way. Where
    // no worker could be started at all, the task is converted here and now.
    std::optional<HiddenOutput> TryTake(Ticket ticket);
    // The result is not wanted: a task that has not started never does, and the temporary file
    // of one under way is removed when it is done.
    void Abandon(Ticket ticket);
    // No abandoned picture is still being converted.
    bool Settled();

  private:
    struct Job {
        Ticket ticket = 0;
        PictureTask task;
        // Learned only once another picture asks to join it: one picture alone always fits.
        std::optional<PictureMemory> memory;
    };

    void StartWorkerIfUseful();
    void Work();
    // The next queued job, or nothing once the pipeline stops.
    std::optional<Job> NextJob();
    // Waits until the job fits beside the running ones, and admits it; false when it was
    // abandoned meanwhile or the pipeline stops.
    bool Admit(Job& job);
    bool FitsBesideRunning(const PictureMemory& memory) const;
    void Finish(Ticket ticket, HiddenOutput output);
    // A job that ended without a result: counted out, and the batch's thread told.
    void EndWithoutResult(Ticket ticket);
    bool TakeAbandonment(Ticket ticket);

    CPictureOperations& m_operations;
    const BackgroundColor m_background;
    const int m_picturesInFlight;
    const std::uint64_t m_memoryBudget;
    const std::function<void()> m_resultReady;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    Ticket m_nextTicket = 0;
    std::deque<Job> m_queue;
    std::vector<Job> m_running;  // admitted, with the memory they were admitted with
    int m_idleWorkers = 0;
    std::map<Ticket, HiddenOutput> m_done;
    std::set<Ticket> m_abandoned;  // taken by a worker, not wanted any more
    std::vector<std::thread> m_workers;
};

}  // namespace fotoshuttle
