// Runs simple-graphics and the bare SDL2 baseline in turns and measures each
// run: time from process start to the presented frame (the probe reports it),
// time from start to exit less the 3000 ms hold, CPU time, peak resident
// memory, and proportional set size during the hold. Prints medians, minima,
// maxima and the program-to-baseline ratios, and writes them as JSON.
//
//   bench-measure RUNS WORKDIR JSON PROGRAM BASELINE

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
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

Sample runOnce(const std::string& program, const std::string& workdir)
{
    int presented[2];
    if (pipe2(presented, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        fcntl(presented[1], F_SETFD, 0);
        const std::string fd = std::to_string(presented[1]);
        setenv("LD_PRELOAD", PROBE_LIB, 1);
        setenv("PROBE_PRESENTED_FD", fd.c_str(), 1);
        if (chdir(workdir.c_str()) != 0) {
            _exit(126);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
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
    s[4] = pssKib(pid);

    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    s[1] = ms(Clock::now() - start) - 3000.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << program << ": did not exit with status 0\n";
        std::exit(2);
    }
    auto seconds = [](const timeval& t) {
        return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0;
    };
    s[2] = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    s[3] = double(usage.ru_maxrss);
    return s;
}

struct Summary {
    double median, min, max;
};

Summary summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return Summary{median, v.front(), v.back()};
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 6) {
        std::cerr << "usage: bench-measure RUNS WORKDIR JSON PROGRAM BASELINE\n";
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string workdir = argv[2], json = argv[3];
    const std::array<std::string, 2> programs = {argv[4], argv[5]};
    const std::array<const char*, 2> labels = {"simple-graphics", "baseline"};

    // One untimed run of each, so that both start with warm file caches.
    for (const auto& program : programs) {
        runOnce(program, workdir);
    }

    // Interleaved, and the order turned round each round, so that drift in
    // the machine's load falls on both alike.
    std::array<std::vector<Sample>, 2> samples;
    for (int round = 0; round < runs; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int which = round % 2 == 0 ? k : 1 - k;
            samples[size_t(which)].push_back(runOnce(programs[size_t(which)], workdir));
        }
    }

    std::ostringstream out;
    out << "{\n  \"runs\": " << runs << ",\n  \"metrics\": {\n";
    std::printf("%-28s %26s %26s %7s\n", "", labels[0], labels[1], "ratio");
    std::printf("%-28s %26s %26s\n", "", "median (min-max)", "median (min-max)");
    for (size_t m = 0; m < metricNames.size(); ++m) {
        std::array<Summary, 2> sum{};
        for (size_t p = 0; p < 2; ++p) {
            std::vector<double> v;
            for (const auto& s : samples[p]) {
                v.push_back(s[m]);
            }
            sum[p] = summarise(v);
        }
        const double ratio = sum[1].median > 0 ? sum[0].median / sum[1].median : 0;
        char cell[2][64];
        for (size_t p = 0; p < 2; ++p) {
            std::snprintf(cell[p], sizeof cell[p], "%.1f (%.1f-%.1f)", sum[p].median, sum[p].min,
                          sum[p].max);
        }
        std::printf("%-28s %26s %26s %7.2f\n", metricNames[m], cell[0], cell[1], ratio);
        out << "    \"" << metricNames[m] << "\": {";
        for (size_t p = 0; p < 2; ++p) {
            out << "\"" << labels[p] << "\": {\"median\": " << sum[p].median
                << ", \"min\": " << sum[p].min << ", \"max\": " << sum[p].max << "}, ";
        }
        out << "\"ratio\": " << ratio << ", \"samples\": {";
        for (size_t p = 0; p < 2; ++p) {
            out << "\"" << labels[p] << "\": [";
            for (size_t i = 0; i < samples[p].size(); ++i) {
                out << (i > 0 ? ", " : "") << samples[p][i][m];
            }
            out << "]" << (p == 0 ? ", " : "");
        }
        out << "}}" << (m + 1 < metricNames.size() ? "," : "") << "\n";
    }
    out << "  }\n}\n";
    std::ofstream(json) << out.str();
    std::printf("\nwritten to %s\n", json.c_str());
    return 0;
}
