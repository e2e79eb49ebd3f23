#include "imaging/DecoderThreads.h"

#include <algorithm>
#include <atomic>

#include <sched.h>

namespace fotoshuttle {

namespace {

// Processors held: one for each picture in work, plus what decodings claimed beside them. A
// decoding outside any marked picture (a manual conversion, a test) counts its own thread
// while it runs.
std::atomic<int> g_processorsHeld{0};

int ProcessorsOfThisProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

}  // namespace

PictureInWork::PictureInWork() {
    g_processorsHeld.fetch_add(1);
}

PictureInWork::~PictureInWork() {
    g_processorsHeld.fetch_sub(1);
}

DecoderThreads::DecoderThreads(int wanted) {
    static const int processors = ProcessorsOfThisProcess();
    int held = g_processorsHeld.load();
    int extra = 0;
    do {
        // The calling thread is one of the pictures held, unless nothing is marked.
        const int free = processors - std::max(held, 1);
        extra = std::clamp(std::min(wanted - 1, free), 0, processors);
    } while (extra > 0 && !g_processorsHeld.compare_exchange_weak(held, held + extra));
    m_extra = extra;
}

DecoderThreads::~DecoderThreads() {
    if (m_extra > 0) {
        g_processorsHeld.fetch_sub(m_extra);
    }
}

}  // namespace fotoshuttle
