#pragma once

namespace fotoshuttle {

// The threads a decoding may divide its work into (libjxl's runner, libwebp's filter
// thread): the processors that the other decodings running at this moment leave free, at
// least 1. Held for the length of one decoding. Unlike an encoding's division, a decoding's
// does not change its result, so it may follow the moment's load: a single picture gets
// every processor, a full pipeline one each.
class DecoderThreads {
  public:
    DecoderThreads();
    ~DecoderThreads();
    DecoderThreads(const DecoderThreads&) = delete;
    DecoderThreads& operator=(const DecoderThreads&) = delete;

    int Count() const { return m_count; }

  private:
    int m_count;
};

}  // namespace fotoshuttle
