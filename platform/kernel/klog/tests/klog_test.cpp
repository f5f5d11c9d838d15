// The kernel log writer: formatting, the level threshold and the sink that
// keeps tests away from this machine's kernel log.
#include "klog_sink.h"

#include <gtest/gtest.h>

TEST(Klog, SinkTakesFormattedLinesUpToTheLevel)
{
    KlogCapture capture;
    klog_set_level(KLOG_INFO_LEVEL);
    klog_write(KLOG_INFO_LEVEL, "<6>tool: %d files (%lldKB)\n", 3, 12LL);
    klog_write(KLOG_ERROR_LEVEL, "<3>tool: failed to open %s(%d)\n", "/a/b", 13);
    // Dropped: klog_write discards any level numerically greater than the threshold, and the debug
    // level lies above the information level set just before.
    klog_write(KLOG_DEBUG_LEVEL, "<7>tool: dropped\n");

    klog_set_level(KLOG_ERROR_LEVEL);
    klog_write(KLOG_INFO_LEVEL, "<6>tool: dropped too\n");
    klog_write(KLOG_ERROR_LEVEL, "<3>tool: kept\n");
    // The threshold is process-wide state in klog.cpp, so restoring it keeps later tests from
    // inheriting the error-only setting.
    klog_set_level(KLOG_INFO_LEVEL);

    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_TRUE(capture.contains(KLOG_INFO_LEVEL, "<6>tool: 3 files (12KB)\n"));
    EXPECT_TRUE(capture.contains(KLOG_ERROR_LEVEL, "<3>tool: failed to open /a/b(13)\n"));
    EXPECT_TRUE(capture.contains(KLOG_ERROR_LEVEL, "<3>tool: kept\n"));
}

TEST(Klog, OverlongLineIsCutNotOverrun)
{
    KlogCapture capture;
    std::string name(3000, 'n');
    klog_write(KLOG_ERROR_LEVEL, "<3>tool: %s\n", name.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    // vsnprintf fills at most 1023 characters of the 1024-byte line plus its terminator, so the
    // 9-character prefix leaves room for 1014 'n's and the trailing newline is lost.
    EXPECT_EQ(capture.lines()[0].text, "<3>tool: " + std::string(1023 - 9, 'n'));
}
