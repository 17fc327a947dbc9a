#pragma once
// Runs a Python reference script from bench/ for the same work as a
// benchmark, so the report shows NumPy's (or another Python reader's) time
// beside ours. Each script prints its best time in seconds; a negative time
// means the script could not be run.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline double pythonReferenceSeconds(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 '" STRATAVIEW_BENCH_DIR "/" + script + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    pclose(pipe);
    return seconds;
}

// An expression of numpy_reference.py on a random volume of that type and shape.
inline double numpyReferenceSeconds(const std::string& expression, const std::string& dtype,
                                    const std::array<std::int64_t, 3>& shape) {
    return pythonReferenceSeconds("numpy_reference.py", {expression, dtype, std::to_string(shape[0]),
                                                         std::to_string(shape[1]), std::to_string(shape[2])});
}
