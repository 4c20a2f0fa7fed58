// Runs simple-graphics and the bare SDL2 baseline in turns and measures each
// run: time from process start to the presented frame (the probe reports it),
// time from start to exit less the hold, CPU time, peak resident
// memory, and proportional set size during the hold. Prints medians, minima,
// maxima and the program-to-baseline ratios, and writes them as JSON.
//
//   bench-measure RUNS WORKDIR JSON PROGRAM BASELINE

#include "harness.h"
#include "scene.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 5> metricNames = {"start_to_present_ms",
                                                    "start_to_exit_less_hold_ms", "cpu_ms",
                                                    "peak_rss_kib", "pss_at_hold_kib"};

using Sample = std::array<double, metricNames.size()>;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The "Pss:" line of /proc/PID/smaps_rollup, in KiB.
double pssKib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value = 0;
    while (in >> key) {
        if (key == "Pss:" && in >> value) {
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// This process's environment, for the runs, with the probe's settings added.
std::vector<std::string> runEnvironment(int presentedFd)
{
    std::vector<std::string> env;
    // environ is a C array, ended by a null pointer.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("PROBE_PRESENTED_FD=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.emplace_back(std::string("LD_PRELOAD=") + PROBE_LIB);
    env.push_back("PROBE_PRESENTED_FD=" + std::to_string(presentedFd));
    return env;
}

Sample runOnce(const std::string& program, const std::string& workdir)
{
    std::array<int, 2> presented{};
    if (pipe2(presented.data(), O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const auto env = runEnvironment(presented[1]);
    const auto start = Clock::now();
    harness::Child child({program}, workdir, env, {presented[1]});
    close(presented[1]);
    Sample s{};
    pollfd p{presented[0], POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) {
        std::cerr << program << ": no frame was presented\n";
        std::exit(2);
    }
    s[0] = ms(Clock::now() - start);
    close(presented[0]);
    // A second into the hold everything the run needs is loaded and drawn.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    s[4] = pssKib(child.pid());

    const harness::Result result = child.wait(std::chrono::seconds(60));
    s[1] = ms(Clock::now() - start) - scene::holdMs;
    if (result.status != 0) {
        std::cerr << program << ": did not exit with status 0 (" << result.status << ")\n";
        std::exit(2);
    }
    const rusage& usage = child.usage();
    auto seconds = [](const timeval& t) {
        return (double(t.tv_sec) * 1000.0) + (double(t.tv_usec) / 1000.0);
    };
    s[2] = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // glibc declares rusage's counters inside unions.
    s[3] = double(usage.ru_maxrss); // NOLINT(cppcoreguidelines-pro-type-union-access)
    return s;
}

struct Summary {
    double median, min, max;
};

Summary summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : (v[(n / 2) - 1] + v[n / 2]) / 2;
    return Summary{median, v.front(), v.back()};
}

constexpr std::array<const char*, 2> labels = {"simple-graphics", "baseline"};

// Each one's samples: the program's, then the baseline's.
using Samples = std::array<std::vector<Sample>, 2>;

// Each one's summary of metric `m`.
std::array<Summary, 2> summariseMetric(const Samples& samples, size_t m)
{
    std::array<Summary, 2> sum{};
    std::transform(samples.begin(), samples.end(), sum.begin(), [m](const auto& runs) {
        std::vector<double> v;
        std::transform(runs.begin(), runs.end(), std::back_inserter(v),
                       [m](const Sample& s) { return s.at(m); });
        return summarise(v);
    });
    return sum;
}

// "median (min-max)", to a tenth.
std::string cell(const Summary& s)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(1) << s.median << " (" << s.min << "-" << s.max << ")";
    return out.str();
}

// A row of the table; its last column only where `last` is given.
void printRow(const std::string& name, const std::string& first, const std::string& second,
              const std::string& last = "")
{
    std::cout << std::left << std::setw(28) << name << ' ' << std::right << std::setw(26) << first
              << ' ' << std::setw(26) << second;
    if (!last.empty()) {
        std::cout << ' ' << std::setw(7) << last;
    }
    std::cout << '\n';
}

// Metric `m`'s entry in the JSON.
void writeMetric(std::ostream& out, size_t m, const std::array<Summary, 2>& sum, double ratio,
                 const Samples& samples)
{
    out << "    \"" << metricNames.at(m) << "\": {";
    for (size_t p = 0; p < 2; ++p) {
        out << "\"" << labels.at(p) << "\": {\"median\": " << sum.at(p).median
            << ", \"min\": " << sum.at(p).min << ", \"max\": " << sum.at(p).max << "}, ";
    }
    out << "\"ratio\": " << ratio << ", \"samples\": {";
    for (size_t p = 0; p < 2; ++p) {
        out << "\"" << labels.at(p) << "\": [";
        const auto& runs = samples.at(p);
        for (size_t i = 0; i < runs.size(); ++i) {
            out << (i > 0 ? ", " : "") << runs[i].at(m);
        }
        out << "]" << (p == 0 ? ", " : "");
    }
    out << "}}" << (m + 1 < metricNames.size() ? "," : "") << "\n";
}

} // namespace

int main(int argc, char* argv[])
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is a C array
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() != 6) {
        std::cerr << "usage: bench-measure RUNS WORKDIR JSON PROGRAM BASELINE\n";
        return 2;
    }
    int asked = 0;
    std::istringstream(args[1]) >> asked;
    const int runs = std::max(1, asked);
    const std::string& workdir = args[2];
    const std::string& json = args[3];
    const std::array<std::string, 2> programs = {args[4], args[5]};

    // One untimed run of each, so that both start with warm file caches.
    for (const auto& program : programs) {
        runOnce(program, workdir);
    }

    // Interleaved, and the order turned round each round, so that drift in
    // the machine's load falls on both alike.
    Samples samples;
    for (int round = 0; round < runs; ++round) {
        for (size_t k = 0; k < 2; ++k) {
            const size_t which = round % 2 == 0 ? k : 1 - k;
            samples.at(which).push_back(runOnce(programs.at(which), workdir));
        }
    }

    std::ostringstream out;
    out << "{\n  \"runs\": " << runs << ",\n  \"metrics\": {\n";
    printRow("", labels[0], labels[1], "ratio");
    printRow("", "median (min-max)", "median (min-max)");
    for (size_t m = 0; m < metricNames.size(); ++m) {
        const auto sum = summariseMetric(samples, m);
        const double ratio = sum[1].median > 0 ? sum[0].median / sum[1].median : 0;
        std::ostringstream shown;
        shown << std::fixed << std::setprecision(2) << ratio;
        printRow(metricNames.at(m), cell(sum[0]), cell(sum[1]), shown.str());
        writeMetric(out, m, sum, ratio, samples);
    }
    out << "  }\n}\n";
    std::ofstream(json) << out.str();
    std::cout << "\nwritten to " << json << "\n";
    return 0;
}
