#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "convert/EarlierRunLeftovers.h"
#include "convert/ParkingJournal.h"
#include "convert/RunIdentity.h"
#include "convert/TemporaryNames.h"
#include "imaging/OutputFile.h"
#include "platform/NetworkFileSystem.h"
#include "tests/convert/BatchConversionFixture.h"

namespace fotoshuttle::testing {
namespace {

using Names = std::vector<std::string>;

// A real process of this machine that waits until it is killed.
class WaitingProcess {
  public:
    WaitingProcess() : m_pid(::fork()) {
        if (m_pid == 0) {
            for (;;) {
                ::pause();
            }
        }
    }
    ~WaitingProcess() { End(); }
    WaitingProcess(const WaitingProcess&) = delete;
    WaitingProcess& operator=(const WaitingProcess&) = delete;

    RunIdentity Run() const { return RunOfProcess(m_pid).value(); }
    void End() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    pid_t m_pid;
};

// The identity of a run of this machine that was killed.
RunIdentity EndedRun() {
    WaitingProcess process;
    const RunIdentity run = process.Run();
    process.End();
    return run;
}

RunIdentity OfAnotherBoot(RunIdentity run) {
    run.boot = run.boot == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
    return run;
}

RunIdentity OfAnotherMachine(RunIdentity run) {
    run.machine = run.machine == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
    return run;
}

std::string Temporary(const RunIdentity& run, int number) {
    return ".fotoshuttle-" + run.Text() + "-" + std::to_string(number) + ".tmp";
}

std::string PartialFileOf(const std::string& temporary) {
    return "." + temporary + ".4242-3-0badf00d.part";
}

ParkingRecord Parked(const std::string& folder, const std::string& original,
                     const std::string& parked) {
    struct stat info {};
    EXPECT_EQ(::lstat((folder + "/" + parked).c_str(), &info), 0) << parked;
    return ParkingRecord{folder, original, parked, info.st_dev, info.st_ino};
}

TEST(TemporaryNames, TheWritersPartialFileAndTheTemporaryBothNameThisRun) {
    TempFolder folder;
    const std::string temporary = folder / TemporaryOutputName(7);
    OutputFile writer;
    ASSERT_TRUE(writer.Open(temporary));
    const std::string partial = writer.TemporaryPath().substr(folder.path().size() + 1);

    EXPECT_EQ(RunOfTemporary(temporary.substr(folder.path().size() + 1)), ThisRun());
    EXPECT_EQ(RunOfTemporary(partial), ThisRun()) << partial;

    const std::string run = ThisRun().Text();
    for (const std::string& other :
         Names{".fotoshuttle-4242-1.tmp", "my$$$photo.jpg", "x.fotoshuttle-" + run + "-1.tmp",
               ".fotoshuttle-" + run + "-1.tmp.bak", ".fotoshuttle-" + run + ".tmp",
               ".fotoshuttle-" + run + "-x1.tmp", ".fotoshuttle-" + run + "-1-2.tmp",
               "." + std::string(".fotoshuttle-4242-1.tmp") + ".4242-0-00000000.part"}) {
        EXPECT_EQ(RunOfTemporary(other), std::nullopt) << other;
    }
}

TEST(EarlierRunLeftovers, OnlyTheTemporariesOfEndedRunsOfThisMachineAreRemoved) {
    TempFolder out;
    WaitingProcess running;
    const RunIdentity ended = EndedRun();
    // The process ID of a running process, taken by a run that started at another time.
    RunIdentity reusedPid = running.Run();
    ++reusedPid.started;

    const Names removed = {Temporary(ended, 1), PartialFileOf(Temporary(ended, 1)),
                           PartialFileOf(Temporary(ended, 2)), Temporary(OfAnotherBoot(ended), 1),
                           Temporary(reusedPid, 3)};
    Names kept = {Temporary(OfAnotherMachine(ended), 1),
                  PartialFileOf(Temporary(OfAnotherMachine(ended), 1)),
                  Temporary(running.Run(), 1),
                  PartialFileOf(Temporary(running.Run(), 1)),
                  TemporaryOutputName(1),
                  ".fotoshuttle-4242-1.tmp",
                  "my" + Temporary(ended, 4),
                  Temporary(ended, 5) + ".bak",
                  "photo.jpg"};
    for (const std::string& name : removed) {
        WriteFile(out / name, "half");
    }
    for (const std::string& name : kept) {
        WriteFile(out / name, "kept");
    }
    // Not plain files of ours under an ended run's names.
    ASSERT_EQ(::mkdir((out / Temporary(ended, 6)).c_str(), 0755), 0);
    ASSERT_EQ(::symlink("photo.jpg", (out / Temporary(ended, 7)).c_str()), 0);
    kept.push_back(Temporary(ended, 6));
    kept.push_back(Temporary(ended, 7));
    if (::geteuid() == 0) {
        WriteFile(out / Temporary(ended, 8), "another user's");
        ASSERT_EQ(::chown((out / Temporary(ended, 8)).c_str(), 65534, 65534), 0);
        kept.push_back(Temporary(ended, 8));
    }

    const LeftoversCleared cleared = ClearEarlierRunLeftovers(out.path(), out / "no_log.txt");

    EXPECT_EQ(cleared.temporariesRemoved, static_cast<int>(removed.size()));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(AllNames(out.path()), kept);
}

// Runs a program of the system and waits for it; true when it ended with status 0.
bool RunProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of this machine seen through a FUSE mount (bindfs), which the program takes for a
// folder other machines share, as it takes an NFS or SMB share.
class SharedFolder {
  public:
    SharedFolder() : m_disk(m_root / "disk"), m_share(m_root / "share") {
        ::mkdir(m_disk.c_str(), 0755);
        ::mkdir(m_share.c_str(), 0755);
        m_mounted = RunProgram({"bindfs", m_disk, m_share});
    }
    ~SharedFolder() {
        // bindfs comes with either version of FUSE's tools.
        if (m_mounted && !RunProgram({"fusermount", "-u", m_share})) {
            RunProgram({"fusermount3", "-u", m_share});
        }
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    bool mounted() const { return m_mounted; }
    std::string operator/(const std::string& name) const { return m_share + "/" + name; }

  private:
    TempFolder m_root;
    std::string m_disk;
    std::string m_share;
    bool m_mounted = false;
};

// Machines cloned from one image share the machine ID and the first process-ID space, so on a
// folder they share, a run of this machine under another boot may be a clone's that runs now.
// There only a run of this boot whose process is gone is proven over.
TEST(EarlierRunLeftovers, OnASharedFolderOnlyThoseOfThisBootAreCleared) {
    SharedFolder share;
    ASSERT_TRUE(share.mounted()) << "bindfs comes with scripts/install-deps";
    const std::string in = share / "in";
    const std::string out = share / "out";
    const std::string log = share / "Fotoshuttle_log.txt";
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    WriteFile(log, "");
    ASSERT_TRUE(IsOnNetworkFileSystem(out));
    const RunIdentity ended = EndedRun();
    const RunIdentity clone = OfAnotherBoot(ended);
    for (const RunIdentity& run : {ended, clone}) {
        WriteFile(out + "/" + Temporary(run, 1), "half");
    }
    WriteFile(in + "/a$$$jpg", "parked by the ended run");
    WriteFile(in + "/b$$$jpg", "parked by the clone");
    ASSERT_TRUE(
        RewriteParkingJournal(ParkingJournalPath(log, ended), {Parked(in, "a.jpg", "a$$$jpg")}));
    ASSERT_TRUE(
        RewriteParkingJournal(ParkingJournalPath(log, clone), {Parked(in, "b.jpg", "b$$$jpg")}));

    const LeftoversCleared cleared = ClearEarlierRunLeftovers(out, log);

    EXPECT_EQ(cleared.temporariesRemoved, 1);
    EXPECT_EQ(cleared.namesRestored, 1);
    EXPECT_EQ(AllNames(out), Names{Temporary(clone, 1)});
    EXPECT_EQ(AllNames(in), (Names{"a.jpg", "b$$$jpg"}));
    EXPECT_TRUE(Exists(ParkingJournalPath(log, clone)));
    EXPECT_FALSE(Exists(ParkingJournalPath(log, ended)));
}

class ParkedNamesOfEarlierRuns : public BatchConversionFixture {
  protected:
    std::string JournalOf(const RunIdentity& run) const { return ParkingJournalPath(m_log, run); }
};

TEST_F(ParkedNamesOfEarlierRuns, AreGivenBackWithoutReplacingAnythingAndOnlyWhatIsTakenStays) {
    WriteFile(In("a$$$b$$$jpg"), "parked a.b.jpg");
    WriteFile(In("c00$$$jpg"), "parked c00.jpg");
    WriteFile(In("c00.jpg"), "a new c00.jpg");
    WriteFile(In("gone$$$jpg"), "");
    WriteFile(In("my$$$photo.jpg"), "the user's own");
    const RunIdentity ended = EndedRun();
    std::vector<ParkingRecord> records = {Parked(m_in, "a.b.jpg", "a$$$b$$$jpg"),
                                          Parked(m_in, "c00.jpg", "c00$$$jpg"),
                                          Parked(m_in, "gone.jpg", "gone$$$jpg")};
    // Recorded, then the run died before parking; the name now belongs to a file of the user.
    records.push_back(records[0]);
    records.back().original = "d.jpg";
    records.back().parked = "d$$$jpg";
    WriteFile(In("d$$$jpg"), "the user's d$$$jpg");
    ASSERT_EQ(::unlink(In("gone$$$jpg").c_str()), 0);
    ASSERT_TRUE(RewriteParkingJournal(JournalOf(ended), records));
    // Damaged lines, and the last line a power cut may leave half written, are passed over.
    std::ofstream(JournalOf(ended), std::ios::app)
        << "1\t2\t" << m_in << "\tmy%4\tmy$$$photo.jpg\n"
        << "1\t2\t" << m_in << "\tmy.photo.jpg\tmy$$$photo.jpg\textra\n"
        << "2049\t1234\t" << m_in << "\tx.jpg";

    const LeftoversCleared first = ClearEarlierRunLeftovers(m_out, m_log);

    EXPECT_EQ(first.namesRestored, 1);
    EXPECT_EQ(first.namesStillTaken, 1);
    EXPECT_EQ(AllNames(m_in),
              (Names{"a.b.jpg", "c00$$$jpg", "c00.jpg", "d$$$jpg", "my$$$photo.jpg"}));
    EXPECT_EQ(ReadFile(In("c00.jpg")), "a new c00.jpg");
    EXPECT_EQ(ReadParkingJournal(JournalOf(ended)), std::vector<ParkingRecord>{records[1]});

    // Once the name is free again, a later start gives it back and the journal goes.
    ASSERT_EQ(::rename(In("c00.jpg").c_str(), In("c00 (new).jpg").c_str()), 0);
    const LeftoversCleared second = ClearEarlierRunLeftovers(m_out, m_log);
    EXPECT_EQ(second.namesRestored, 1);
    EXPECT_EQ(ReadFile(In("c00.jpg")), "parked c00.jpg");
    EXPECT_FALSE(Exists(JournalOf(ended)));
    EXPECT_EQ(AllNames(m_root.path()), (Names{"Fotoshuttle_log.txt", "in", "out"}));
}

// A name parked in a subfolder goes back in that subfolder, reached from the input folder
// without passing a link: a folder reached only through one now is left as it is.
TEST_F(ParkedNamesOfEarlierRuns, AreGivenBackInTheirSubfolderButNeverThroughALink) {
    for (const char* folder : {"trip.2026", "real"}) {
        ASSERT_EQ(::mkdir(In(folder).c_str(), 0755), 0);
    }
    WriteFile(In("trip.2026/a$$$b$$$jpg"), "parked trip.2026/a.b.jpg");
    WriteFile(In("real/x$$$jpg"), "parked real/x.jpg");
    ASSERT_EQ(::symlink("real", In("linked").c_str()), 0);
    const RunIdentity ended = EndedRun();
    const std::vector<ParkingRecord> records = {
        Parked(m_in, "trip.2026/a.b.jpg", "trip.2026/a$$$b$$$jpg"),
        Parked(m_in, "linked/x.jpg", "linked/x$$$jpg")};
    ASSERT_TRUE(RewriteParkingJournal(JournalOf(ended), records));
    // Names that would lead out of the folder, or from one subfolder into another, are damage.
    std::ofstream(JournalOf(ended), std::ios::app) << "1\t2\t" << m_in << "\t../x.jpg\t../x$$$jpg\n"
                                                   << "1\t2\t" << m_in << "\ta/x.jpg\tb/x$$$jpg\n"
                                                   << "1\t2\t" << m_in << "\ta//x.jpg\ta//x$$$jpg\n"
                                                   << "1\t2\t" << m_in << "\t/x.jpg\t/x$$$jpg\n";
    EXPECT_EQ(ReadParkingJournal(JournalOf(ended)), records);

    const LeftoversCleared cleared = ClearEarlierRunLeftovers(m_out, m_log);

    EXPECT_EQ(cleared.namesRestored, 1);
    EXPECT_EQ(AllNames(In("trip.2026")), Names{"a.b.jpg"});
    EXPECT_EQ(ReadFile(In("trip.2026/a.b.jpg")), "parked trip.2026/a.b.jpg");
    EXPECT_EQ(AllNames(In("real")), Names{"x$$$jpg"});
}

TEST_F(ParkedNamesOfEarlierRuns, OfRunningOrForeignRunsStayParked) {
    WaitingProcess running;
    struct Case {
        const char* what;
        RunIdentity run;
    };
    const std::vector<Case> cases = {{"this run", ThisRun()},
                                     {"a running instance", running.Run()},
                                     {"another machine", OfAnotherMachine(EndedRun())}};
    for (const Case& c : cases) {
        WriteFile(In("e$$$jpg"), "parked");
        ASSERT_TRUE(RewriteParkingJournal(JournalOf(c.run), {Parked(m_in, "e.jpg", "e$$$jpg")}));

        EXPECT_EQ(ClearEarlierRunLeftovers(m_out, m_log).namesRestored, 0) << c.what;

        EXPECT_EQ(AllNames(m_in), Names{"e$$$jpg"}) << c.what;
        EXPECT_TRUE(Exists(JournalOf(c.run))) << c.what;
        ASSERT_EQ(::unlink(JournalOf(c.run).c_str()), 0);
    }
    if (::geteuid() == 0) {
        const RunIdentity ended = EndedRun();
        ASSERT_TRUE(RewriteParkingJournal(JournalOf(ended), {Parked(m_in, "e.jpg", "e$$$jpg")}));
        ASSERT_EQ(::chown(JournalOf(ended).c_str(), 65534, 65534), 0);
        EXPECT_EQ(ClearEarlierRunLeftovers(m_out, m_log).namesRestored, 0) << "another user";
        EXPECT_EQ(AllNames(m_in), Names{"e$$$jpg"}) << "another user";
    }
}

// What a batch notes while it runs is what a start after a kill needs: every parked name, each
// noted by the time it is parked, and nothing once the batch gave the names back.
TEST_F(ParkedNamesOfEarlierRuns, ABatchNotesEachParkingAndLeavesNoJournal) {
    struct Case {
        const char* after;
        Names pictures;
        Names damaged;
        Names parkedDuringTheBatch;
    };
    const std::vector<Case> cases = {
        {"nodel", {"p.1.jpg", "q.png"}, {}, {"p$$$1$$$jpg", "q$$$png"}},
        {"del", {"q.png"}, {"broken.jpg"}, {"broken$$$jpg"}},
    };
    for (const Case& c : cases) {
        m_observer = RecordingObserver{};
        for (const std::string& picture : c.pictures) {
            WritePicture(In(picture), 12, 10);
        }
        for (const std::string& damaged : c.damaged) {
            WriteFile(In(damaged), "not a picture");
        }
        Names notedAndParked;
        m_observer.afterSourceListing = [&](std::size_t listing) {
            if (listing != 1) {
                return;
            }
            for (const ParkingRecord& record : ReadParkingJournal(JournalOf(ThisRun()))) {
                if (IsStillParked(record)) {
                    notedAndParked.push_back(record.parked);
                }
            }
        };

        RunBatch(Options(".gif", c.after));

        std::sort(notedAndParked.begin(), notedAndParked.end());
        EXPECT_EQ(notedAndParked, c.parkedDuringTheBatch) << c.after;
        EXPECT_FALSE(Exists(JournalOf(ThisRun()))) << c.after;
        EXPECT_EQ(AllNames(m_root.path()), (Names{"Fotoshuttle_log.txt", "in", "out"}));
        for (const std::string& name : AllNames(m_in)) {
            ASSERT_EQ(::unlink(In(name).c_str()), 0);
        }
    }
}

TEST_F(ParkedNamesOfEarlierRuns, WithoutAJournalNoSourceIsParkedAndEachIsConvertedOnce) {
    WritePicture(In("p.jpg"), 12, 10);
    WritePicture(In("q.png"), 12, 10);
    BatchSettings settings = Settings(Options(".bmp", "nodel"));
    settings.logPath = m_root / "missing folder/Fotoshuttle_log.txt";
    Names namesDuringTheBatch;
    m_observer.afterSourceListing = [&](std::size_t listing) {
        if (listing == 1) {
            namesDuringTheBatch = AllNames(m_in);
        }
    };

    const BatchSummary summary = BatchConverter(m_operations, m_observer, settings).RunBatch();

    EXPECT_EQ(summary.converted, 2);
    EXPECT_EQ(summary.passes, 1);
    EXPECT_EQ(namesDuringTheBatch, (Names{"p.jpg", "q.png"}));
    EXPECT_EQ(AllNames(m_out), (Names{"p.bmp", "q.bmp"}));
}

}  // namespace
}  // namespace fotoshuttle::testing
