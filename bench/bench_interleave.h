// Side-by-side timing: every side of a row runs in the same process, round by round in a
// rotating order, and each side's time per call is the median over the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

namespace benchloop {

// Keeps a value alive so the compiler cannot drop the work that made it.
template <typename T>
inline void keep(const T& value)
{
    asm volatile("" : : "r"(&value) : "memory");
}

struct Options {
    int rounds = 0;
};

// glibc moves its trim and mmap thresholds when a large block is freed, so without fixed
// thresholds one side's allocations decide whether the other side's large buffers come from
// the heap or from fresh pages on every call. Fixed here, for every side alike.
inline void steadyHeap()
{
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

// --rounds N (default `defaultRounds`); --help prints the usage and exits. Also fixes the
// heap's thresholds (steadyHeap) before any side runs.
inline Options parseOptions(int argc, char** argv, int defaultRounds, const char* about)
{
    steadyHeap();
    Options options;
    options.rounds = defaultRounds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            options.rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: %s [--rounds N]\n%s\n  --rounds N  timed rounds per row (default %d)\n", argv[0], about,
                        defaultRounds);
            std::exit(0);
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s' (try --help)\n", argv[0], argv[i]);
            std::exit(2);
        }
    }
    if (options.rounds < 1) {
        std::fprintf(stderr, "%s: --rounds wants a positive number\n", argv[0]);
        std::exit(2);
    }
    return options;
}

// One side of a row: `call` does one complete operation with a value of its own choosing,
// which must differ from the value of the call before.
struct Side {
    std::string name;
    std::function<void()> call;
};

using Clock = std::chrono::steady_clock;

inline double secondsOf(const std::function<void()>& call, long calls)
{
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < calls; ++i)
        call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Calls per timed sample, so that one sample lasts about `target` seconds.
inline long batchFor(const std::function<void()>& call, double target)
{
    long calls = 1;
    for (;;) {
        const double t = secondsOf(call, calls);
        if (t >= target / 4 || calls >= (1L << 24))
            return std::max(1L, static_cast<long>(calls * target / std::max(t, 1e-9)));
        calls *= 2;
    }
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median nanoseconds per call of each side. Round r starts with side r mod n, so no side
// always runs first, on a warm cache or right after another's allocations.
inline std::vector<double> measure(const std::vector<Side>& sides, int rounds, double sampleSeconds = 0.002)
{
    const std::size_t n = sides.size();
    std::vector<long> batch(n);
    for (std::size_t s = 0; s < n; ++s) {
        sides[s].call(); // warm-up
        batch[s] = batchFor(sides[s].call, sampleSeconds);
    }
    std::vector<std::vector<double>> samples(n);
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t s = (r + k) % n;
            samples[s].push_back(secondsOf(sides[s].call, batch[s]) * 1e9 / batch[s]);
        }
    std::vector<double> medians(n);
    for (std::size_t s = 0; s < n; ++s)
        medians[s] = median(samples[s]);
    return medians;
}

// One line of the final table; a peer time of 0 means the peer has no such row.
struct Row {
    std::string name;
    double ours = 0;
    double zint = 0;
    double zxing = 0;
    std::string note;
    bool noZintRatio = false; // the two sides did not do the same work: times only
};

inline void printTable(const char* title, const std::vector<Row>& rows)
{
    auto time = [](double ns, char* out, std::size_t size) {
        if (ns <= 0)
            std::snprintf(out, size, "-");
        else
            std::snprintf(out, size, "%.2f us", ns / 1000);
    };
    auto ratio = [](double ours, double peer, char* out, std::size_t size) {
        if (ours <= 0 || peer <= 0)
            std::snprintf(out, size, "-");
        else
            std::snprintf(out, size, "%.2f", ours / peer);
    };
    std::printf("\n%s\n", title);
    std::printf("%-34s | %12s | %14s | %6s | %12s | %6s\n", "row", "ours median", "libzint median", "ratio",
                "zxing median", "ratio");
    std::printf("%s\n", std::string(34 + 12 + 14 + 6 + 12 + 6 + 15, '-').c_str());
    for (const Row& row : rows) {
        char o[32], z[32], zr[32], x[32], xr[32];
        time(row.ours, o, sizeof o);
        time(row.zint, z, sizeof z);
        ratio(row.ours, row.noZintRatio ? 0 : row.zint, zr, sizeof zr);
        time(row.zxing, x, sizeof x);
        ratio(row.ours, row.zxing, xr, sizeof xr);
        std::printf("%-34s | %12s | %14s | %6s | %12s | %6s%s%s\n", row.name.c_str(), o, z, zr, x, xr,
                    row.note.empty() ? "" : "  ", row.note.c_str());
    }
    std::printf("ratio = ours median / peer median per call; below 1 means ours is faster.\n");
}

} // namespace benchloop
