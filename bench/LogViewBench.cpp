// One tick of the live tunnel log view, against a yardstick measured in the same run:
//   1. the first tick over a 50 MB log (the newest part of it)   vs  reading the whole file
//   2. a tick after the log grew by one line                      vs  the first tick again
// Each pair runs alternately RUNS times (at least 5); the program prints each median in
// milliseconds and the ratio of the medians. It asserts nothing.
//
//   kestrine-bench-logview [--runs N] [--megabytes N]

#include "app/screens/settings/LogPage.h"
#include "app/screens/settings/TunnelLogFiles.h"

#include "corvane_core/support/Scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrine;
namespace fs = std::filesystem;

namespace {

template<typename T>
T finish(cv::VirtualScheduler& loop, cv::Task<T> task)
{
    loop.runUntilIdle();
    return task.result();
}

double millisecondsOf(const std::function<void()>& run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One tick as the page runs it: list, read from the follower's offset, take the bytes, show.
std::size_t tick(cv::VirtualScheduler& loop, const std::shared_ptr<const TunnelLogStore>& store, TunnelLogFollower& follower)
{
    auto files = finish(loop, listTunnelLogFiles(store));
    const TunnelLogFile& newest = files.front();
    bool same = follower.path == newest.path;
    TunnelLogChunk chunk = finish(loop, store->readFrom(newest.path, same ? follower.offset : 0, kTunnelLogViewReadBytes));
    bool fresh = !same || chunk.start != follower.offset;
    if (fresh)
        follower.reset(newest.path);
    follower.take(chunk, fresh);
    return follower.shownLines().size();
}

void report(const char* name, const std::vector<double>& measured, const char* yardstickName, const std::vector<double>& yardstick)
{
    double m = median(measured), y = median(yardstick);
    std::printf("%-34s %9.2f ms   %-26s %9.2f ms   ratio %.3f\n", name, m, yardstickName, y, y > 0 ? m / y : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    long megabytes = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--runs")
            runs = std::max(5, std::atoi(argv[i + 1]));
        else if (option == "--megabytes")
            megabytes = std::max(1L, std::atol(argv[i + 1]));
    }
    char pattern[] = "/tmp/kestrine-bench-logview-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    fs::path root = pattern;
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    fs::path directory = root / "cache/kestrine/tunnel";
    fs::create_directories(directory);
    fs::path log = directory / "1700000000000000.log";
    {
        std::ofstream out(log, std::ios::binary);
        const std::string line = "2023-11-14T22:13:20.004 Handshake with peer vpn.example.net:51820 completed, 18.2 KB received\n";
        for (std::size_t written = 0; written < std::size_t(megabytes) * 1024 * 1024; written += line.size())
            out << line;
    }

    cv::ScopedVirtualScheduler loop;
    auto store = tunnelLogStore();
    std::vector<double> firstTick, wholeRead, grownTick, againFirst;
    for (int run = 0; run < runs; ++run) {
        TunnelLogFollower follower;
        firstTick.push_back(millisecondsOf([&] { tick(*loop, store, follower); }));
        wholeRead.push_back(millisecondsOf([&] {
            std::ifstream in(log, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
        }));
        std::ofstream(log, std::ios::binary | std::ios::app) << "2023-11-14T22:13:31.502 one more line\n";
        grownTick.push_back(millisecondsOf([&] { tick(*loop, store, follower); }));
        TunnelLogFollower fresh;
        againFirst.push_back(millisecondsOf([&] { tick(*loop, store, fresh); }));
    }
    std::printf("live tunnel log view, %ld MB log, %d runs\n", megabytes, runs);
    report("first tick over the log", firstTick, "reading the whole file", wholeRead);
    report("tick after one appended line", grownTick, "a first tick", againFirst);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
