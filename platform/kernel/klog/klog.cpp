// Stands for the phone's libcutils klog_write; backed here by /dev/kmsg, or by the sink a test has set.
#include "klog_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// Lines above this level are dropped. Information lines pass by default: the
// programs that log this way report their progress at that level.
int g_level = KLOG_INFO_LEVEL;
KlogSink g_sink = nullptr;
void* g_sink_context = nullptr;

// The kernel log keeps lines of up to about 1 KiB; longer text is cut there.
constexpr size_t kMaxLine = 1024;

void write_to_kernel_log(const char* text, size_t length)
{
    int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // A kernel log that cannot take the line has nowhere to report that.
    ssize_t ignored = write(fd, text, length);
    (void)ignored;
    close(fd);
}

}  // namespace

void klog_set_level(int level)
{
    g_level = level;
}

void klog_write(int level, const char* fmt, ...)
{
    if (level > g_level) {
        return;
    }
    char line[kMaxLine];
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    if (g_sink != nullptr) {
        g_sink(level, line, g_sink_context);
    } else {
        write_to_kernel_log(line, std::min(static_cast<size_t>(length), sizeof line - 1));
    }
}

void klog_set_sink(KlogSink sink, void* context)
{
    g_sink = sink;
    g_sink_context = context;
}

KlogCapture::KlogCapture()
{
    klog_set_sink(&KlogCapture::keep, this);
}

KlogCapture::~KlogCapture()
{
    klog_set_sink(nullptr, nullptr);
}

bool KlogCapture::contains(int level, const std::string& text) const
{
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const KlogLine& line) { return line.level == level && line.text == text; });
}

void KlogCapture::keep(int level, const char* text, void* context)
{
    static_cast<KlogCapture*>(context)->lines_.push_back({level, text});
}
