// The CAN log on a disk that refuses it: the run learns the file, the
// reason and the unit time where the log stops.
#include "host/core/headless_run.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(CanLog, AFullDiskSaysTheFileTheReasonAndWhereTheLogStops)
{
    struct Case {
        const char* log;
        const char* pcap;
        const char* said;
    };
    const Case cases[] = {
        {"/dev/full", nullptr, "the CAN log '/dev/full' stops at unit time 1.200 s: No space left on device"},
        // The capture's header is written when it opens: the first frame missing is at 1.200 s.
        {nullptr, "/dev/full", "the pcap file '/dev/full' stops at unit time 0.000 s: No space left on device"},
        {"/dev/full", "/dev/full",
         "the CAN log '/dev/full' stops at unit time 1.200 s: No space left on device; "
         "the pcap file '/dev/full' stops at unit time 0.000 s: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        CanLog log;
        std::string why;
        if (c.log)
            ASSERT_TRUE(log.open(c.log, why)) << why;
        if (c.pcap)
            ASSERT_TRUE(log.open_pcap(c.pcap, why)) << why;
        can_frame frame{};
        frame.id = 0x421;
        frame.len = 1;
        log.write(0, 1200, frame);
        log.write(0, 1225, frame);
        EXPECT_FALSE(log.close(why));
        EXPECT_EQ(why, c.said);
    }
}

}  // namespace
}  // namespace norvane
