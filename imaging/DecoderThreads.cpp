#include "imaging/DecoderThreads.h"

#include <algorithm>
#include <atomic>

#include "platform/ProcessInfo.h"

namespace fotoshuttle {

namespace {

std::atomic<int> g_decodings{0};

}  // namespace

DecoderThreads::DecoderThreads() {
    const int others = g_decodings.fetch_add(1);
    m_count = std::max(1, UsableProcessorCount() - others);
}

DecoderThreads::~DecoderThreads() {
    g_decodings.fetch_sub(1);
}

}  // namespace fotoshuttle
