// The library as a camera service loads it: opened with dlopen for each
// preview session and closed with dlclose after it, for as long as the
// service lives, then the service exits.
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Cycle {
    int threads = 0;
    long residentKb = 0;
};

// The loading host's line for each cycle.
std::vector<Cycle> cyclesReported(const std::string& out)
{
    std::vector<Cycle> cycles;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        Cycle cycle;
        int number = 0;
        if (std::sscanf(line.c_str(), "cycle %d: %d threads, %ld kB resident", &number, &cycle.threads,
                        &cycle.residentKb) == 3)
            cycles.push_back(cycle);
    }
    return cycles;
}

TEST(LibraryLoading, SessionsLoadedAndUnloadedInTurnKeepThreadsAndMemoryFlatAndTheServiceExitsCleanly)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the other builds load the library in turn";
#endif
    constexpr int kCycles = 10;
    constexpr long kMostGrowthKbPerCycle = 5 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer holds freed blocks back (up to 256 MB) before it
    // reuses them: memory that grows by those is not the library's.
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":quarantine_size_mb=0").c_str(), 1);
#endif
    const ProgramOutcome run = run_program({LOADING_HOST, TWINBOKEH_LIBRARY, std::to_string(kCycles)});
    // A leak checker's failure at exit makes the status non-zero.
    EXPECT_EQ(0, run.exitStatus) << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
    EXPECT_EQ(std::string::npos, run.err.find("Sanitizer"));
    const std::vector<Cycle> cycles = cyclesReported(run.out);
    ASSERT_EQ(size_t(kCycles), cycles.size()) << run.out;
    for (int i = 1; i < kCycles; i++)
        EXPECT_LE(cycles[i].threads, cycles[0].threads) << "after cycle " << i + 1 << "\n" << run.out;
    EXPECT_LT(double(cycles.back().residentKb - cycles.front().residentKb) / (kCycles - 1), kMostGrowthKbPerCycle)
        << run.out;
}

}  // namespace
