// A record file whose writes hang, on running simulated cards: the other
// lines keep their 50 blocks a second and their taps, and EndCard returns
// within 2 s. A pipe that nobody reads stands in for the hung file (a stalled
// network mount behaves alike; FIFOs themselves are refused by
// OpenRecordFile).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "core/dsp/record.h"
#include "reliability/fault_session.h"

namespace {

using faults::Clock;

constexpr char kScenario[] = R"(speed = 2.0
[[card]]
bus = "pci"
family = "newer"
lines = 4
[[card.line]]
index = 1
events = [{at_ms = 0, kind = "ring", on_ms = 100, off_ms = 100, count = 1000}]
)";

TEST(RecordStall, AHungRecordFileStopsNoLineAndEndCardReturnsWithinTwoSeconds) {
  faults::RunInChild([] {
    faults::Folder folder;
    folder.UseScenario(kScenario);
    ASSERT_EQ(BeginCard(0, 0), 1);
    ASSERT_EQ(GetTotalChannels(), 4u);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
    ASSERT_TRUE(cardcore::AttachRecordFile(0, p[1], "hung file"));
    uint8_t packet[136];
    void* ev = CreateCardEvent();
    ASSERT_EQ(ConnectMonitorTap(2, packet, ev), 1);

    // At twice real time the pipe is full after about 1.2 s, the file's ring
    // 2.6 s later; the last second runs with the file losing every frame.
    faults::BlockTrace trace;
    int packets = 0;
    trace.Run(1, 4.8, [&](double) { packets += WaitCardEvent(ev, 0); });
    EXPECT_LE(trace.WorstDeviation(0, 2.0), faults::kPaceSlack + 1.0) << "the card's blocks were held up";
    EXPECT_GE(packets, int(4.8 * 100 / 4) - 4) << "tap packets of channel 2";
    EXPECT_GT(cardcore::RecordFramesLost(0), 0u);

    const auto t0 = Clock::now();
    EndCard();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_LT(s, 2.0) << "EndCard took " << s << " s";
    close(p[0]);
    CloseCardEvent(ev);
  });
}

}  // namespace
