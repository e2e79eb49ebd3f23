// A decoding's own threads come only from processors no other picture holds, so the program
// never runs more busy threads than processors.
#include <gtest/gtest.h>

#include <sched.h>

#include <memory>
#include <vector>

#include "imaging/DecoderThreads.h"

namespace fotoshuttle {
namespace {

int Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

TEST(DecoderThreads, ClaimOnlyTheProcessorsOtherPicturesLeaveFree) {
    const int processors = Processors();
    {
        // One picture alone may use every processor, never more, and only what it asks for.
        const PictureInWork alone;
        EXPECT_EQ(DecoderThreads(1000).Count(), processors);
        EXPECT_EQ(DecoderThreads(1).Count(), 1);
        // A second decoding while the first holds them all gets its own thread only.
        const DecoderThreads first(1000);
        const PictureInWork other;
        EXPECT_EQ(DecoderThreads(1000).Count(), 1);
    }
    {
        // A full pipeline: one picture per processor, each decodes on its own thread.
        std::vector<std::unique_ptr<PictureInWork>> pictures;
        for (int i = 0; i < processors; ++i) {
            pictures.push_back(std::make_unique<PictureInWork>());
        }
        EXPECT_EQ(DecoderThreads(1000).Count(), 1);
        // As pictures finish, their processors are free again.
        pictures.resize(1);
        EXPECT_EQ(DecoderThreads(1000).Count(), processors);
    }
    // Claims end with the decoding.
    const PictureInWork last;
    { const DecoderThreads claimed(1000); }
    EXPECT_EQ(DecoderThreads(1000).Count(), processors);
}

}  // namespace
}  // namespace fotoshuttle
