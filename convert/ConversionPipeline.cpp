#include "convert/ConversionPipeline.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fotoshuttle {

ConversionPipeline::ConversionPipeline(CPictureOperations& operations,
                                       const BackgroundColor& background, int picturesInFlight,
                                       std::uint64_t memoryBudget,
                                       std::function<void()> resultReady)
    : m_operations(operations),
      m_background(background),
      m_picturesInFlight(std::max(1, picturesInFlight)),
      m_memoryBudget(memoryBudget),
      m_resultReady(std::move(resultReady)) {}

ConversionPipeline::~ConversionPipeline() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    for (const auto& [ticket, output] : m_done) {
        if (output.written) {
            RemoveFile(output.temporaryPath);
        }
    }
}

ConversionPipeline::Ticket ConversionPipeline::Submit(const PictureTask& task, bool wantedNext) {
    Ticket ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        ticket = ++m_nextTicket;
        Job job{ticket, task, std::nullopt};
        if (wantedNext) {
            m_queue.push_front(std::move(job));
        } else {
            m_queue.push_back(std::move(job));
        }
        StartWorkerIfUseful();
    }
    m_changed.notify_all();
    return ticket;
}

void ConversionPipeline::StartWorkerIfUseful() {
    if (m_queue.size() <= static_cast<std::size_t>(m_idleWorkers) ||
        static_cast<int>(m_workers.size()) >= m_picturesInFlight) {
        return;
    }
    try {
        m_workers.emplace_back([this] { Work(); });
        ++m_idleWorkers;
    } catch (const std::system_error&) {
        // No thread to be had: TryTake converts the job itself.
    }
}

std::optional<HiddenOutput> ConversionPipeline::TryTake(Ticket ticket) {
    std::unique_lock lock(m_mutex);
    if (auto done = m_done.find(ticket); done != m_done.end()) {
        return m_done.extract(done).mapped();
    }
    if (!m_workers.empty()) {
        return std::nullopt;
    }
    auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                               [ticket](const Job& job) { return job.ticket == ticket; });
    if (queued == m_queue.end()) {
        return std::nullopt;
    }
    const PictureTask task = std::move(queued->task);
    m_queue.erase(queued);
    lock.unlock();
    return ConvertIntoHiddenFile(m_operations, task, m_background);
}

void ConversionPipeline::Abandon(Ticket ticket) {
    std::lock_guard lock(m_mutex);
    auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                               [ticket](const Job& job) { return job.ticket == ticket; });
    if (queued != m_queue.end()) {
        m_queue.erase(queued);
        return;
    }
    if (auto done = m_done.find(ticket); done != m_done.end()) {
        if (done->second.written) {
            RemoveFile(done->second.temporaryPath);
        }
        m_done.erase(done);
        return;
    }
    m_abandoned.insert(ticket);
}

bool ConversionPipeline::Settled() {
    std::lock_guard lock(m_mutex);
    return m_abandoned.empty();
}

bool ConversionPipeline::TakeAbandonment(Ticket ticket) {
    return m_abandoned.erase(ticket) > 0;
}

void ConversionPipeline::Work() {
    for (;;) {
        std::optional<Job> job = NextJob();
        if (!job) {
            return;
        }
        if (!Admit(*job)) {
            EndWithoutResult(job->ticket);
            continue;
        }
        HiddenOutput output = ConvertIntoHiddenFile(m_operations, job->task, m_background);
        Finish(job->ticket, std::move(output));
    }
}

std::optional<ConversionPipeline::Job> ConversionPipeline::NextJob() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_stopping) {
        return std::nullopt;
    }
    Job job = std::move(m_queue.front());
    m_queue.pop_front();
    --m_idleWorkers;
    return job;
}

bool ConversionPipeline::Admit(Job& job) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping || TakeAbandonment(job.ticket)) {
            return false;
        }
        if (m_running.empty()) {
            m_running.push_back(job);
            return true;
        }
        // Headers are read with the lock released; what ran meanwhile is looked at again.
        Job* unknown = !job.memory ? &job : nullptr;
        if (unknown == nullptr) {
            auto running = std::find_if(m_running.begin(), m_running.end(),
                                        [](const Job& r) { return !r.memory; });
            unknown = running != m_running.end() ? &*running : nullptr;
        }
        if (unknown != nullptr) {
            const Ticket ticket = unknown->ticket;
            const PictureTask task = unknown->task;
            lock.unlock();
            const PictureMemory estimate = EstimatePictureMemory(task);
            lock.lock();
            if (ticket == job.ticket) {
                job.memory = estimate;
            }
            for (Job& running : m_running) {
                if (running.ticket == ticket) {
                    running.memory = estimate;
                }
            }
            continue;
        }
        if (FitsBesideRunning(*job.memory)) {
            m_running.push_back(job);
            return true;
        }
        m_changed.wait(lock);
    }
}

bool ConversionPipeline::FitsBesideRunning(const PictureMemory& memory) const {
    std::vector<PictureMemory> together;
    together.reserve(m_running.size() + 1);
    for (const Job& running : m_running) {
        together.push_back(*running.memory);
    }
    together.push_back(memory);
    return FitWithinBudget(together, m_memoryBudget);
}

void ConversionPipeline::Finish(Ticket ticket, HiddenOutput output) {
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_running, [ticket](const Job& r) { return r.ticket == ticket; });
        ++m_idleWorkers;
        if (TakeAbandonment(ticket)) {
            if (output.written) {
                RemoveFile(output.temporaryPath);
            }
        } else {
            m_done.emplace(ticket, std::move(output));
        }
    }
    m_changed.notify_all();
    m_resultReady();
}

void ConversionPipeline::EndWithoutResult(Ticket ticket) {
    {
        std::lock_guard lock(m_mutex);
        ++m_idleWorkers;
        // An abandonment that came after the admission check is taken here.
        TakeAbandonment(ticket);
    }
    m_changed.notify_all();
    m_resultReady();
}

}  // namespace fotoshuttle
