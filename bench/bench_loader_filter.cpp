// The loader filter's wildcard match on a pattern of many stars against a
// text that almost matches, against a one-star pattern over the same text,
// measured in the same run: the many-star match reports its time as a
// multiple of the one-star one ("x_one_star"), which stays near the number
// of stars however long the text is.

#include "loading/loader_choice.h"

#include <benchmark/benchmark.h>

#include <chrono>

using strataview::loading::wildcardMatch;

namespace {

double secondsPerMatch(const QString& text, const QString& pattern) {
    constexpr int kRounds = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(wildcardMatch(text, pattern));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void manyStars(benchmark::State& state) {
    const QString text(state.range(0), QLatin1Char('a'));
    const QString pattern = QStringLiteral("*a*a*a*a*a*a*a*b");
    for (auto _ : state) benchmark::DoNotOptimize(wildcardMatch(text, pattern));
    state.counters["x_one_star"] = secondsPerMatch(text, pattern) / secondsPerMatch(text, QStringLiteral("*b"));
}

}  // namespace

BENCHMARK(manyStars)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
