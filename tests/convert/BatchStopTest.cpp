// A conversion asked to stop: no further picture starts, what is under way is finished or
// dropped without a trace, and every picture not converted waits in the input folder under its
// own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "convert/StepScheduler.h"
#include "tests/convert/BatchConversionFixture.h"
#include "tests/support/RecordingMessageBoxService.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;

// The recorder, plus a hook on every report of progress.
class ProgressObserver : public RecordingObserver {
  public:
    void ShowProgress(const BatchProgress& progress) override {
        if (onProgress) {
            onProgress(progress);
        }
    }
    std::function<void(const BatchProgress&)> onProgress;
};

// The real picture operations, counting the pictures whose loading began.
class OperationsCountingLoads : public CPictureOperations {
  public:
    LoadResult LoadPictureFile(const std::string& path,
                               const BackgroundColor& background) override {
        ++loadsStarted;
        return CPictureOperations::LoadPictureFile(path, background);
    }
    std::atomic<int> loadsStarted{0};
};

class BatchStop : public BatchConversionFixture {
  protected:
    // Starts a batch without the fixture's clock, so its pauses are timers of the steps, and
    // runs it to its end; before() runs as the first step after the start.
    BatchSummary RunWithSteps(const ConversionOptions& options,
                              const std::function<void(BatchConverter&)>& before) {
        BatchSettings settings = Settings(options);
        settings.wait = nullptr;
        settings.delay = std::chrono::milliseconds(200);
        settings.picturesInFlight = kPicturesInFlight;
        BatchConverter converter(m_counting, m_observer, settings);
        InlineSteps steps;
        bool ended = false;
        BatchSummary summary;
        m_observer.onProgress = [&](const BatchProgress& progress) {
            if (onProgress) {
                onProgress(converter, progress);
            }
        };
        converter.StartBatch(steps, [&](const BatchSummary& result) {
            summary = result;
            ended = true;
        });
        steps.Post([&] { before(converter); });
        steps.RunUntil([&] { return ended; });
        EXPECT_FALSE(converter.IsRunning());
        return summary;
    }

    void WriteSources(int count) {
        for (int i = 0; i < count; ++i) {
            m_sources.push_back("p" + std::to_string(i) + ".jpg");
            WritePicture(In(m_sources.back()), 300 + i, 200);
        }
    }

    // Each source either converted (output whole, source handled by the choice) or waiting
    // under its own name; nothing hidden, parked or logged.
    void ExpectEverySourceConvertedOrWaiting(bool deletes) {
        const Names outputs = AllNames(m_out);
        const Names inputs = AllNames(m_in);
        for (const std::string& name : outputs) {
            EXPECT_NE(name.front(), '.') << name;
        }
        for (const std::string& name : inputs) {
            EXPECT_EQ(name.find("$$$"), std::string::npos) << name;
        }
        for (std::size_t i = 0; i < m_sources.size(); ++i) {
            const std::string& source = m_sources[i];
            const std::string output = source.substr(0, source.size() - 4) + ".png";
            const bool converted = std::count(outputs.begin(), outputs.end(), output) > 0;
            const bool waiting = std::count(inputs.begin(), inputs.end(), source) > 0;
            if (converted) {
                EXPECT_EQ(PictureSize(Out(output)), (std::pair{300 + static_cast<int>(i), 200}));
            }
            EXPECT_TRUE(waiting || (converted && deletes)) << source;
            EXPECT_TRUE(converted || waiting) << source;
        }
        EXPECT_EQ(Log(), "");
    }

    static constexpr int kPicturesInFlight = 2;
    OperationsCountingLoads m_counting;
    ProgressObserver m_observer;
    std::function<void(BatchConverter&, const BatchProgress&)> onProgress;
    Names m_sources;
};

TEST_F(BatchStop, AfterTheFirstPictureNoFurtherPictureStartsAndNothingIsLeftHalfWay) {
    for (const char* after : {"del", "nodel"}) {
        SCOPED_TRACE(after);
        m_sources.clear();
        WriteSources(8);
        int startedBeforeTheStop = 0;
        m_counting.loadsStarted = 0;
        onProgress = [&](BatchConverter& converter, const BatchProgress& progress) {
            if (progress.done == 1) {
                startedBeforeTheStop = m_counting.loadsStarted;
                converter.RequestStop();
            }
        };

        const BatchSummary summary = RunWithSteps(Options(".png", after), [](BatchConverter&) {});

        EXPECT_TRUE(summary.stopped);
        EXPECT_GE(summary.converted, 1);
        // Only a worker that had taken its picture before the stop may still begin to read it;
        // a picture dropped after it was converted is a picture started all the same.
        EXPECT_LE(m_counting.loadsStarted - startedBeforeTheStop, kPicturesInFlight)
            << "pictures kept starting after the stop";
        ExpectEverySourceConvertedOrWaiting(std::string(after) == "del");
        EXPECT_EQ(m_observer.calls.back(), "restore");
        for (const std::string& name : AllNames(m_in)) {
            ::unlink(In(name).c_str());
        }
        for (const std::string& name : AllNames(m_out)) {
            ::unlink(Out(name).c_str());
        }
    }
}

TEST_F(BatchStop, DuringTheDelayTheBatchEndsAtOnceWithoutTouchingAnything) {
    WriteSources(3);

    const BatchSummary summary =
        RunWithSteps(Options(".png"), [](BatchConverter& converter) { converter.RequestStop(); });

    EXPECT_TRUE(summary.stopped);
    EXPECT_FALSE(summary.ran);
    EXPECT_EQ(AllNames(m_in), m_sources);
    EXPECT_EQ(AllNames(m_out), Names{});
    EXPECT_EQ(m_observer.calls.front(), "busy");
    EXPECT_EQ(m_observer.calls.back(), "restore");
}

// A companion file is swept at the end of a whole batch only: one cut short has not reached
// every picture it may belong to.
TEST_F(BatchStop, ACutShortBatchLeavesTheCompanionFiles) {
    WriteSources(6);
    WriteFile(In("scan.hdr"), "companion");
    onProgress = [](BatchConverter& converter, const BatchProgress& progress) {
        if (progress.done == 1) {
            converter.RequestStop();
        }
    };

    RunWithSteps(Options(".png"), [](BatchConverter&) {});

    EXPECT_TRUE(Exists(In("scan.hdr")));
}

// Boxes a batch raises are not waited for; a manual conversion's are.
class BoxesNotWaitedFor : public RecordingMessageBoxService {
  public:
    void ShowWithoutWaiting(const std::string& text) override { unwaited.push_back(text); }
    Names unwaited;
};

TEST_F(BatchStop, ABatchDoesNotWaitForTheBoxOfAnUnavailableLog) {
    BoxesNotWaitedFor boxes;
    WriteFile(In("bad.jpg"), "not a picture");
    ::unlink(m_log.c_str());

    RunBatch(Options(".png"));

    EXPECT_EQ(boxes.unwaited, Names{"Cannot open error_log.txt"});
    EXPECT_EQ(boxes.texts(), Names{});
}

}  // namespace
}  // namespace fotoshuttle::testing
