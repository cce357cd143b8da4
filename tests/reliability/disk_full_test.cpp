// The disk fills up while a line is recorded: the file keeps every record
// that fitted (only the last one may be cut), and nothing else is lost: the
// card keeps its pace, the other line's file on another disk is complete,
// and the full line's digits and tap packets keep coming.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fault_session.h"

namespace {

using faults::BlockTrace;
using faults::Digits;
using faults::Recording;

constexpr long kDiskBytes = 4096;

constexpr char kScenario[] = R"(# one 4-line card at twice real time; digits after the disk is full
speed = 2.0
seed = 31
[[card]]
bus = "pci"
family = "newer"
lines = 4
[[card.line]]
index = 0
events = [{at_ms = 0, kind = "noise", level_dbm0 = -30},
          {at_ms = 4000, kind = "dtmf", digits = "4321"}]
[[card.line]]
index = 1
events = [{at_ms = 4200, kind = "dtmf", digits = "*#"}]
)";

// A small disk: a 4 KiB tmpfs where mounting is allowed, otherwise a file
// size limit of the same size (which then applies to every file).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") == 0;
    if (!mounted_) {
      signal(SIGXFSZ, SIG_DFL);  // the core never dies of a write: no need to ignore it
      getrlimit(RLIMIT_FSIZE, &old_);
      rlimit small = old_;
      small.rlim_cur = kDiskBytes;
      limited_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount(dir_.c_str());
    if (limited_) setrlimit(RLIMIT_FSIZE, &old_);
  }
  bool ok() const { return mounted_ || limited_; }
  bool separate() const { return mounted_; }  // other folders are unaffected

 private:
  std::string dir_;
  bool mounted_ = false, limited_ = false;
  rlimit old_{};
};

TEST(DiskFull, RecordingKeepsEveryRecordThatFittedAndLosesNothingElse) {
  faults::RunInChild([] {
    faults::Folder folder;
    folder.UseScenario(kScenario);
    SmallDisk disk(folder.File("disk"));
    ASSERT_TRUE(disk.ok()) << "neither a tmpfs nor a file size limit could be set up";
    ASSERT_EQ(BeginCard(0, 0), 1);
    ASSERT_EQ(GetTotalChannels(), 4u);

    // The tap sees every record of channel 0, so it shows what the file
    // should hold.
    uint8_t packet[136];
    void* event = CreateCardEvent();
    std::mutex lock;
    std::vector<uint8_t> tapped;
    std::atomic<bool> stop{false};
    ASSERT_EQ(ConnectMonitorTap(0, packet, event), 1);
    std::thread reader([&] {
      while (!stop) {
        if (WaitCardEvent(event, 50)) {
          std::lock_guard<std::mutex> g(lock);
          tapped.insert(tapped.end(), packet, packet + sizeof packet);
        }
      }
    });
    Recording full{0, 0, folder.File("disk/ch0.gsm")};
    Recording other{1, 0, folder.File("ch1.gsm")};
    EXPECT_TRUE(full.Open());
    if (disk.separate()) {
      EXPECT_TRUE(other.Open());
    }
    BlockTrace trace;
    trace.Run(1, 3.2);  // the disk is full after 120 records, 1.2 s
    full.Close();
    if (disk.separate()) other.Close();
    DisconnectMonitorTap(0);
    stop = true;
    reader.join();
    EndCard();
    CloseCardEvent(event);

    const std::vector<uint8_t> file = faults::ReadAll(full.path);
    std::printf("\nfull disk (%s): file %zu bytes, %zu records tapped, %u blocks\n",
                disk.separate() ? "tmpfs" : "file size limit", file.size(), tapped.size() / 34,
                trace.samples.back().count[0] - trace.samples.front().count[0]);
    EXPECT_GE(long(file.size()), kDiskBytes - 34) << "the disk never filled";
    EXPECT_LE(long(file.size()), kDiskBytes);
    // The file is the tapped stream from its first record on: every record
    // that fitted is whole and in order. The tap hands each packet over in
    // one buffer, so a reader that is scheduled late can miss one. After a
    // run of file records the tap never showed, the next match tells which:
    // straight on in the tap (the tap missed them), as many records on (the
    // file holds them altered), otherwise records are lost.
    ASSERT_GE(file.size(), 34u);
    auto rec = [](const std::vector<uint8_t>& v, size_t i) { return v.begin() + long(i * 34); };
    const size_t nfile = file.size() / 34, ntap = tapped.size() / 34;
    size_t j = 0;
    while (j < ntap && !std::equal(rec(file, 0), rec(file, 1), rec(tapped, j))) ++j;
    ASSERT_LT(j, ntap) << "the file's first record is not in the tapped stream";
    size_t unverified = 0, run = 0, lost = 0, damaged = 0;
    for (size_t i = 0; i < nfile; ++i) {
      size_t k = j;
      while (k < ntap && !std::equal(rec(file, i), rec(file, i + 1), rec(tapped, k))) ++k;
      if (k == ntap) {
        ++run;
        continue;
      }
      if (k - j == run) {
        damaged += run;
      } else if (k > j) {
        lost += k - j;
      } else {
        unverified += run;
      }
      run = 0;
      j = k + 1;
    }
    unverified += run;  // the tail after the tap's last packet
    EXPECT_EQ(lost, 0u) << "records that fitted are missing from the file";
    EXPECT_EQ(damaged, 0u) << "a record that fitted is damaged";
    EXPECT_LE(unverified * 4, nfile) << "the tap missed too much to check the file";
    // The tap kept every packet after the disk filled up.
    const uint32_t frames = trace.samples.back().count[0] - trace.samples.front().count[0];
    EXPECT_GE(tapped.size() / 136 + 2, frames / 4) << "tap packets lost";
    if (disk.separate()) {
      EXPECT_EQ(other.Check(), "") << "the other disk's file lost records";
    }
    EXPECT_LE(trace.WorstDeviation(0, 2.0), faults::kPaceSlack) << "the card lost its pace while writes failed";
    EXPECT_EQ(Digits(0), "4321") << "digits after the disk filled up";
    EXPECT_EQ(Digits(1), "*#");
  });
}

}  // namespace
