// The CAN log and the pcap capture when the disk fills in the middle of a
// record: each file ends with its last whole record, and the run learns the
// unit time of the first frame missing.
#include "host/core/headless_run.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

#include "support/unit_fixture.h"

namespace norvane {
namespace {

using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::whole_pcapng_blocks;

TEST(CanLogFull, EachFileEndsWithItsLastWholeRecordAndSaysWhereItStops)
{
    TempDir dir;
    CanLog log;
    std::string why;
    ASSERT_TRUE(log.open((dir / "c.log").string(), why)) << why;
    ASSERT_TRUE(log.open_pcap((dir / "c.pcapng").string(), why)) << why;
    // Files of this process end at 10,000 bytes: a write past it fails as on
    // a full disk, in the middle of a line and of a block.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    can_frame frame{};
    frame.id = 0x18FEEE99;
    frame.ext = 1;
    frame.len = 8;
    for (uint64_t ms = 0; ms < 2000; ++ms)
        log.write(0, ms, frame);
    const bool closed = log.close(why);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(closed);
    EXPECT_NE(why.find("the CAN log '" + (dir / "c.log").string() + "' stops at unit time 0."), std::string::npos)
        << why;
    EXPECT_NE(why.find("the pcap file '" + (dir / "c.pcapng").string() + "' stops at unit time 0."),
              std::string::npos)
        << why;
    EXPECT_NE(why.find(": File too large"), std::string::npos) << why;
    const std::string text = read_file(dir / "c.log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::string capture = read_file(dir / "c.pcapng");
    EXPECT_GT(capture.size(), 1000u);
    EXPECT_TRUE(whole_pcapng_blocks(capture));
}

}  // namespace
}  // namespace norvane
