// A batch that converts several pictures at once on its workers: the files, the log and the
// sources it leaves are those of a batch that converts one picture at a time, and everything
// that shows happens on the batch's own thread, in list order.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "convert/PictureMemory.h"
#include "tests/convert/BatchConversionFixture.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;

// Enough workers that pictures overlap even where the process has one processor.
constexpr int kManyInFlight = 4;

// Pictures told apart by their widths, a file that is no picture, a damaged picture (cut short
// and left unchanged, so it is logged), and two pictures that map to one output.
void WriteMixedSources(const std::string& folder) {
    WritePicture(folder + "/a.jpg", 100, 40);
    WritePicture(folder + "/b.jpg", 101, 40);
    WriteFile(folder + "/c.jpg", "not a picture");
    WritePicture(folder + "/d.bmp", 103, 40);
    WritePicture(folder + "/d.jpg", 104, 40);
    WritePicture(folder + "/e.png", 105, 40);
    const std::string whole = ReadFile(folder + "/e.png");
    WriteFile(folder + "/f.png", whole.substr(0, whole.size() / 2));
    WritePicture(folder + "/g.gif", 107, 40);
}

// Pictures large enough that their PNG is compressed in bands on several threads.
void WriteLargeSources(const std::string& folder) {
    WritePicture(folder + "/a.jpg", 1500, 800);
    WritePicture(folder + "/b.bmp", 1400, 900);
}

// The same folder as input and output: a.jpg would replace itself and is refused, which makes
// room for a.png's output, known only once a.jpg's turn is over.
void WriteSameFolderSources(const std::string& folder) {
    WritePicture(folder + "/a.jpg", 100, 40);
    WritePicture(folder + "/a.png", 101, 40);
    WritePicture(folder + "/b.tif", 102, 40);
}

struct BatchResult {
    std::map<std::string, std::string> outputs;  // name -> bytes
    std::string log;
    Names sourcesLeft;
    int converted = 0;
    int notConverted = 0;
    int deferred = 0;
    int passes = 0;
    friend bool operator==(const BatchResult&, const BatchResult&) = default;
};

void PrintTo(const BatchResult& result, std::ostream* out) {
    *out << "outputs";
    for (const auto& [name, bytes] : result.outputs) {
        *out << " " << name << "(" << bytes.size() << ")";
    }
    *out << " sources";
    for (const std::string& name : result.sourcesLeft) {
        *out << " " << name;
    }
    *out << " log " << result.log << " converted " << result.converted << " not "
         << result.notConverted << " deferred " << result.deferred << " passes " << result.passes;
}

class ConversionPipeline : public BatchConversionFixture {
  protected:
    // A batch in a folder of its own, named so its paths in the log are the same each time.
    BatchResult RunIn(const std::string& name, const ConversionOptions& options,
                      int picturesInFlight, bool sameFolder,
                      const std::function<void(const std::string&)>& writeSources) {
        const std::string root = m_root / name;
        BatchSettings settings = Settings(options);
        settings.sourceFolder = root + "/in";
        settings.outputFolder = sameFolder ? settings.sourceFolder : root + "/out";
        settings.logPath = root + "/log.txt";
        settings.picturesInFlight = picturesInFlight;
        std::filesystem::create_directories(settings.sourceFolder);
        std::filesystem::create_directories(settings.outputFolder);
        WriteFile(settings.logPath, "");
        writeSources(settings.sourceFolder);

        const BatchSummary summary = BatchConverter(m_operations, m_observer, settings).RunBatch();

        BatchResult result;
        for (const std::string& output : AllNames(settings.outputFolder)) {
            result.outputs[output] = ReadFile(settings.outputFolder + "/" + output);
        }
        result.log = std::regex_replace(ReadFile(settings.logPath), std::regex(root), "ROOT");
        result.sourcesLeft = AllNames(settings.sourceFolder);
        result.converted = summary.converted;
        result.notConverted = summary.notConverted;
        result.deferred = summary.deferred;
        result.passes = summary.passes;
        std::filesystem::remove_all(root);
        return result;
    }
};

TEST_F(ConversionPipeline, GivesTheFilesLogAndSourcesOfOneAtATime) {
    struct Case {
        const char* format;
        const char* after;
        const char* timestamp;
        bool sameFolder;
        void (*writeSources)(const std::string&);
    };
    const Case cases[] = {
        {".tif", "del", "noheritage", false, WriteMixedSources},
        {".tif", "nodel", "noheritage", false, WriteMixedSources},
        {".png", "del", "heritage", false, WriteMixedSources},
        {".webp", "del", "noheritage", false, WriteMixedSources},
        {".png", "nodel", "noheritage", false, WriteLargeSources},
        {".jpg", "nodel", "heritage", false, WriteMixedSources},
        {".jpg", "del", "noheritage", true, WriteSameFolderSources},
        {".jpg", "nodel", "noheritage", true, WriteSameFolderSources},
        {".avif", "del", "noheritage", false, WriteMixedSources},
        {".avif", "nodel", "heritage", true, WriteSameFolderSources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.after + " " + c.timestamp +
                     (c.sameFolder ? " same folder" : ""));
        ConversionOptions options = Options(c.format, c.after, c.timestamp);
        const BatchResult one = RunIn("batch", options, 1, c.sameFolder, c.writeSources);
        const BatchResult many =
            RunIn("batch", options, kManyInFlight, c.sameFolder, c.writeSources);

        EXPECT_EQ(many, one);
        EXPECT_GE(one.converted, 2);
        for (const auto& [name, bytes] : many.outputs) {
            EXPECT_NE(name[0], '.') << "a temporary file stayed behind";
        }
    }
}

// The real operations, which note the threads that decode and how many decode at once, and
// hold every decoding until a second one has started or a bound has passed (so a pipeline that
// never overlaps fails rather than hangs): generous by default, short where a second one must
// not come.
class OverlapOperations : public CPictureOperations {
  public:
    explicit OverlapOperations(std::chrono::milliseconds patience = std::chrono::seconds(10))
        : m_patience(patience) {}
    LoadResult LoadPictureFile(const std::string& path,
                               const BackgroundColor& background) override {
        {
            std::unique_lock lock(m_mutex);
            m_threads.insert(std::this_thread::get_id());
            ++m_started;
            m_mostAtOnce = std::max(m_mostAtOnce, ++m_atOnce);
            m_changed.notify_all();
            m_changed.wait_for(lock, m_patience, [this] { return m_started >= 2; });
        }
        LoadResult picture = CPictureOperations::LoadPictureFile(path, background);
        std::lock_guard lock(m_mutex);
        --m_atOnce;
        return picture;
    }
    int MostAtOnce() {
        std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }
    bool AnyOn(std::thread::id thread) {
        std::lock_guard lock(m_mutex);
        return m_threads.contains(thread);
    }

  private:
    const std::chrono::milliseconds m_patience;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::thread::id> m_threads;
    int m_started = 0;
    int m_atOnce = 0;
    int m_mostAtOnce = 0;
};

// Names that are not hidden moved into the output folder, in the order the kernel reports them
// (inotify).
class RenameRecorder {
  public:
    explicit RenameRecorder(const std::string& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO);
    }
    ~RenameRecorder() { ::close(m_fd); }
    RenameRecorder(const RenameRecorder&) = delete;
    RenameRecorder& operator=(const RenameRecorder&) = delete;

    Names Renamed() {
        alignas(inotify_event) char buffer[16 * 1024];
        std::vector<std::string> names;
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && event->name[0] != '.') {
                    names.emplace_back(event->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

  private:
    int m_fd;
};

// Records the progress the batch reports, and on which thread.
class ProgressObserver : public RecordingObserver {
  public:
    void ShowProgress(const BatchProgress& progress) override {
        reports.push_back(progress);
        threads.insert(std::this_thread::get_id());
    }
    std::vector<BatchProgress> reports;
    std::set<std::thread::id> threads;
};

TEST_F(ConversionPipeline, WorkersOverlapWhileWhatShowsStaysOnTheBatchThreadInListOrder) {
    WriteMixedSources(m_in);
    OverlapOperations operations;
    ProgressObserver observer;
    RenameRecorder renames(m_out);
    BatchSettings settings = Settings(Options(".tif", "nodel"));
    settings.picturesInFlight = kManyInFlight;

    const BatchSummary summary = BatchConverter(operations, observer, settings).RunBatch();

    EXPECT_EQ(summary.converted, 5);
    EXPECT_GE(operations.MostAtOnce(), 2);
    EXPECT_FALSE(operations.AnyOn(std::this_thread::get_id())) << "decoding is the workers'";
    // d.jpg maps to d.tif, which d.bmp made: it is not converted.
    EXPECT_EQ(renames.Renamed(), (Names{"a.tif", "b.tif", "d.tif", "e.tif", "g.tif"}));
    EXPECT_EQ(Log(),
              NotConvertedLine("c.tif") + NotConvertedLine("d.tif") + NotConvertedLine("f.tif"));
    EXPECT_EQ(observer.threads, std::set{std::this_thread::get_id()});
    ASSERT_FALSE(observer.reports.empty());
    EXPECT_EQ(observer.reports.front(), (BatchProgress{0, 8}));
    EXPECT_EQ(observer.reports.back(), (BatchProgress{8, 8}));
}

// Two phone photographs, whose decoding holds several pictures each: side by side when the
// batch's memory budget holds both, one after the other when it holds one, and each on its own
// when it is larger than the whole budget.
TEST_F(ConversionPipeline, PicturesRunSideBySideWhileTheirMemoryStaysWithinTheBudget) {
    for (const char* name : {"a.heic", "b.heic"}) {
        std::filesystem::copy_file(
            std::string(FOTOSHUTTLE_CORPUS_DIR) + "/heif-libheif-examples/example.heic", In(name));
    }
    const ConversionOptions options = Options(".jpg", "nodel");
    PictureTask task;  // as the batch makes it
    task.sourcePath = In("a.heic");
    task.outputFormat = FindFormatByOutputExtension(options.format);
    task.resize = options.Resizes();
    task.width = options.width;
    task.height = options.height;
    const PictureMemory each = EstimatePictureMemory(task);
    ASSERT_FALSE(each.unknown);
    ASSERT_GE(each.peakBytes, 3 * each.pictureBytes);

    struct Case {
        const char* what;
        std::uint64_t budget;
        int mostAtOnce;
    };
    const Case cases[] = {
        {"both fit", 2 * each.peakBytes, 2},
        {"one byte short of both", 2 * each.peakBytes - 1, 1},
        {"less than one", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where a second picture must not start, a second is long enough to see that it does not.
        OverlapOperations operations(c.mostAtOnce == 2 ? std::chrono::seconds(10)
                                                       : std::chrono::seconds(1));
        BatchSettings settings = Settings(options);
        settings.picturesInFlight = 2;
        settings.memoryBudget = c.budget;

        const BatchSummary summary = BatchConverter(operations, m_observer, settings).RunBatch();

        EXPECT_EQ(summary.converted, 2);
        EXPECT_EQ(operations.MostAtOnce(), c.mostAtOnce);
        EXPECT_EQ(AllNames(m_out), (Names{"a.jpg", "b.jpg"}));
        EXPECT_EQ(Log(), "");
        for (const std::string& output : AllNames(m_out)) {
            std::filesystem::remove(Out(output));
        }
    }
}

TEST_F(ConversionPipeline, ProgressCountsPicturesThatArriveDuringTheBatch) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        WritePicture(In(name), 40, 30);
    }
    ProgressObserver observer;
    observer.afterSourceListing = [this](std::size_t listing) {
        if (listing == 0) {
            WritePicture(In("d.jpg"), 40, 30);
        }
    };
    BatchSettings settings = Settings(Options(".png"));
    settings.picturesInFlight = kManyInFlight;

    EXPECT_EQ(BatchConverter(m_operations, observer, settings).RunBatch().converted, 4);

    // The first listing finds three, the one after the first pass the fourth.
    EXPECT_EQ(observer.reports.front(), (BatchProgress{0, 3}));
    EXPECT_EQ(observer.reports.back(), (BatchProgress{4, 4}));
    for (std::size_t i = 1; i < observer.reports.size(); ++i) {
        EXPECT_GE(observer.reports[i].done, observer.reports[i - 1].done);
        EXPECT_GE(observer.reports[i].found, observer.reports[i - 1].found);
        EXPECT_LE(observer.reports[i].done, observer.reports[i].found);
    }
}

// Another program replaces a picture after a worker has read it and before its turn: the batch
// notices, reads it again and converts what is there now, as one at a time would have.
class OperationsReplacingTheNextPicture : public CPictureOperations {
  public:
    explicit OperationsReplacingTheNextPicture(std::string next) : m_next(std::move(next)) {}
    LoadResult LoadPictureFile(const std::string& path,
                               const BackgroundColor& background) override {
        LoadResult picture = CPictureOperations::LoadPictureFile(path, background);
        if (path == m_next) {
            std::lock_guard lock(m_mutex);
            m_nextRead = true;
            m_changed.notify_all();
        }
        return picture;
    }
    int SaveAsBmp(const std::string& path, const Bitmap* bitmap) override {
        std::unique_lock lock(m_mutex);
        if (!m_replaced) {
            m_replaced = true;
            // The first save waits (a bounded time) for the next picture's read.
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_nextRead; });
            WritePicture(m_next, 77, 33);
        }
        lock.unlock();
        return CPictureOperations::SaveAsBmp(path, bitmap);
    }

  private:
    std::string m_next;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_nextRead = false;
    bool m_replaced = false;
};

TEST_F(ConversionPipeline, APictureReplacedAfterAWorkerReadItIsConvertedFromItsNewContent) {
    WritePicture(In("a.jpg"), 64, 48);
    WritePicture(In("b.jpg"), 50, 50);
    OperationsReplacingTheNextPicture operations(In("b.jpg"));
    m_picturesInFlight = 2;

    const BatchSummary summary = RunBatch(Options(".bmp"), operations);

    EXPECT_EQ(summary.converted, 2);
    EXPECT_EQ(summary.deferred, 0);
    EXPECT_EQ(PictureSize(Out("a.bmp")), std::pair(64, 48));
    EXPECT_EQ(PictureSize(Out("b.bmp")), std::pair(77, 33));
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(AllNames(m_in).empty());
    EXPECT_EQ(AllNames(m_out), (Names{"a.bmp", "b.bmp"}));
}

}  // namespace
}  // namespace fotoshuttle::testing
