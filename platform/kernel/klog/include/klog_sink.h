// Stands for the phone's libcutils klog_write; backed here by /dev/kmsg, or by the sink a test has set.
// klog_write and klog_set_level are those of <cutils/klog.h>; a sink takes the
// lines instead of the kernel log device, so that tests never reach this
// machine's kernel log.
#pragma once

#include <cutils/klog.h>

#include <string>
#include <vector>

// Receives each line klog_write lets through, with its level, instead of the
// kernel log device.
using KlogSink = void (*)(int level, const char* text, void* context);

// Sends every following line to sink (null: back to the kernel log device).
void klog_set_sink(KlogSink sink, void* context);

struct KlogLine {
    int level;
    std::string text;
};

// While an instance lives, the lines klog_write lets through are kept here.
// One instance at a time, in one thread.
class KlogCapture {
public:
    KlogCapture();
    ~KlogCapture();
    KlogCapture(const KlogCapture&) = delete;
    KlogCapture& operator=(const KlogCapture&) = delete;

    const std::vector<KlogLine>& lines() const { return lines_; }
    bool contains(int level, const std::string& text) const;

private:
    static void keep(int level, const char* text, void* context);
    std::vector<KlogLine> lines_;
};
