#pragma once
// Runs bench/numpy_reference.py for the same work as a benchmark, so the
// report shows NumPy's time beside ours. Returns a negative time when NumPy
// cannot be run.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

inline double numpyReferenceSeconds(const std::string& expression, const std::string& dtype,
                                    const std::array<std::int64_t, 3>& shape) {
    const std::string cmd = "/usr/bin/python3 " STRATAVIEW_BENCH_DIR "/numpy_reference.py " + expression + " " + dtype +
                            " " + std::to_string(shape[0]) + " " + std::to_string(shape[1]) + " " +
                            std::to_string(shape[2]) + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    pclose(pipe);
    return seconds;
}
