#pragma once

namespace fotoshuttle {

// The processors a decoding may spread over. Whoever converts pictures on worker threads marks
// each picture in work (PictureInWork); a decoding that can use threads of its own (libheif's
// tiles, dav1d's frame threads, libjxl's runner, libwebp's filter thread) claims only the
// processors no other picture holds, and holds them until it ends, so the program never runs more
// busy threads than processors: one picture alone gets every processor, a full pipeline one each.
// What a decoder makes does not depend on the count, only how fast.
class PictureInWork {
  public:
    PictureInWork();
    ~PictureInWork();
    PictureInWork(const PictureInWork&) = delete;
    PictureInWork& operator=(const PictureInWork&) = delete;
};

class DecoderThreads {
  public:
    static constexpr int kAsManyAsFree = 1 << 16;

    // Claims up to wanted - 1 processors besides the calling thread's own; by default as many
    // as are free.
    explicit DecoderThreads(int wanted = kAsManyAsFree);
    ~DecoderThreads();
    DecoderThreads(const DecoderThreads&) = delete;
    DecoderThreads& operator=(const DecoderThreads&) = delete;

    // The threads the decoding may run, its own included: at least 1.
    int Count() const { return 1 + m_extra; }

  private:
    int m_extra = 0;
};

}  // namespace fotoshuttle
