// Before Qt: TBB names a member "emit", which Qt defines as a macro.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "qorvex/core/array_stats.h"
#include "qorvex/core/bounds_sum16.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>


namespace qorvex {

namespace {

// Below this many elements the work stays on the calling thread.
constexpr std::int64_t kParallelElements = std::int64_t{1} << 18;
// Elements one thread takes at a time from a long run.
constexpr std::int64_t kPieceElements = std::int64_t{1} << 16;

// Exact integer sums for integer types up to 32 bits, doubles otherwise.
template <class T>
using SumType = std::conditional_t<std::is_integral_v<T> && sizeof(T) <= 4, std::int64_t, double>;

// x - x is 0 for a finite value and NaN for NaN and the infinities.
template <class T> bool isFiniteValue(T v) {
    if constexpr (std::is_floating_point_v<T>) return v - v == T(0);
    else return true;
}

// Running bounds of a stream of runs. Floating-point values: NaN never
// enters; with FiniteOnly the infinities do not either, and the values left
// out are counted. The bounds start empty (lo above hi) and `found` is read
// off them at the end.
template <class T, bool FiniteOnly> struct Bounds {
    // 16-byte vectors (GCC vector extensions, SSE2 on x86-64).
    using V [[gnu::vector_size(16)]] = T;
    static constexpr std::int64_t kLanes = 16 / sizeof(T);
    static constexpr int kChains = 4;

    T lo = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
    T hi = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::lowest();
    std::int64_t left = 0;  // values left out (FiniteOnly)

    bool found() const { return lo <= hi; }

    void merge(const Bounds& o) {
        lo = o.lo < lo ? o.lo : lo;
        hi = o.hi > hi ? o.hi : hi;
        left += o.left;
    }

    void add(T v) {
        if constexpr (FiniteOnly && std::is_floating_point_v<T>) {
            if (!isFiniteValue(v)) {
                ++left;
                return;
            }
        }
        // `v < lo ? v : lo` keeps the bound when v is NaN.
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }

    // Elements p[0], p[stride], ... p[(n - 1) * stride].
    void run(const T* p, std::int64_t stride, std::int64_t n) {
        std::int64_t i = 0;
        if (stride == 1 && n >= kChains * kLanes) {
            using M = decltype(V{} == V{});  // lanes of -1 (true) and 0
            V vlo[kChains], vhi[kChains];
            M finiteLanes[kChains] = {};
            for (int c = 0; c < kChains; ++c) {
                vlo[c] = V{} + lo;
                vhi[c] = V{} + hi;
            }
            for (; i + kChains * kLanes <= n; i += kChains * kLanes)
                for (int c = 0; c < kChains; ++c) {
                    V v;
                    std::memcpy(&v, p + i + c * kLanes, sizeof v);
                    if constexpr (FiniteOnly && std::is_floating_point_v<T>) {
                        const M finite = (v - v) == V{};
                        vlo[c] = (v < vlo[c]) & finite ? v : vlo[c];
                        vhi[c] = (v > vhi[c]) & finite ? v : vhi[c];
                        finiteLanes[c] += finite;
                    } else {
                        vlo[c] = v < vlo[c] ? v : vlo[c];
                        vhi[c] = v > vhi[c] ? v : vhi[c];
                    }
                }
            if constexpr (FiniteOnly && std::is_floating_point_v<T>) left += i;
            for (int c = 0; c < kChains; ++c)
                for (std::int64_t k = 0; k < kLanes; ++k) {
                    lo = vlo[c][k] < lo ? vlo[c][k] : lo;
                    hi = vhi[c][k] > hi ? vhi[c][k] : hi;
                    if constexpr (FiniteOnly && std::is_floating_point_v<T>) left += finiteLanes[c][k];
                }
        }
        for (; i < n; ++i) add(p[i * stride]);
    }
};


// An array's elements as runs along its innermost memory axis: the axes in
// memory order (strides positive and falling), neighbouring axes that are
// contiguous with each other merged.
template <class T> struct Runs {
    const T* origin = nullptr;
    std::vector<std::int64_t> outerShape, outerStrides;  // strides in elements
    std::int64_t inner = 1, innerStride = 1;
    std::int64_t count = 1;  // number of runs
};

template <class T> Runs<T> runsOf(const NdArray& array) {
    const ArrayPtr m = array.memoryOrder();
    Runs<T> r;
    r.origin = m->origin<T>();
    std::vector<std::int64_t> shape, strides;
    for (int k = 0; k < m->ndim(); ++k) {
        if (m->dim(k) == 1) continue;
        if (!shape.empty() && strides.back() == m->strides()[k] * m->dim(k)) {
            shape.back() *= m->dim(k);
            strides.back() = m->strides()[k];
            continue;
        }
        shape.push_back(m->dim(k));
        strides.push_back(m->strides()[k]);
    }
    if (!shape.empty()) {
        r.inner = shape.back();
        r.innerStride = strides.back();
        shape.pop_back();
        strides.pop_back();
    }
    for (auto d : shape) r.count *= d;
    r.outerShape = std::move(shape);
    r.outerStrides = std::move(strides);
    return r;
}

// work(first, end, acc) over the pieces 0 .. pieces - 1 shared out by work
// stealing, the accumulators merged. The calling thread takes part and never
// waits for a thread that is not running (a busy machine stalls a fixed split).
template <class Acc, class Work> Acc shared(std::int64_t pieces, const Acc& init, const Work& work) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::int64_t>(0, pieces), init,
        [&](const tbb::blocked_range<std::int64_t>& range, Acc acc) { return work(range.begin(), range.end(), std::move(acc)); },
        [](Acc a, const Acc& b) {
            a.merge(b);
            return a;
        });
}

// Calls acc.run(p, stride, n) for every run piece of `array`, the pieces
// shared out over the threads (shared), each accumulator a copy of `init`;
// returns the merged accumulators.
template <class T, class Acc> Acc reduceRuns(const NdArray& array, const Acc& init) {
    if (array.size() == 0) return init;
    const Runs<T> r = runsOf<T>(array);
    const T* base = r.origin;
    const std::int64_t perRun = (r.inner + kPieceElements - 1) / kPieceElements;
    // Short runs are grouped so that a piece holds about kPieceElements.
    const std::int64_t runsPerPiece = perRun > 1 ? 1 : std::max<std::int64_t>(1, kPieceElements / r.inner);
    const std::int64_t pieces = perRun > 1 ? r.count * perRun : (r.count + runsPerPiece - 1) / runsPerPiece;
    const auto runStart = [&](std::int64_t run) {
        std::int64_t offset = 0;
        for (std::size_t k = r.outerShape.size(); k-- > 0;) {
            offset += (run % r.outerShape[k]) * r.outerStrides[k];
            run /= r.outerShape[k];
        }
        return base + offset;
    };
    const auto work = [&](std::int64_t firstPiece, std::int64_t endPiece, Acc acc) {
        for (std::int64_t piece = firstPiece; piece < endPiece; ++piece) {
            if (perRun > 1) {
                const std::int64_t first = (piece % perRun) * kPieceElements;
                acc.run(runStart(piece / perRun) + first * r.innerStride, r.innerStride,
                        std::min(kPieceElements, r.inner - first));
            } else {
                const std::int64_t end = std::min(r.count, (piece + 1) * runsPerPiece);
                for (std::int64_t run = piece * runsPerPiece; run < end; ++run) acc.run(runStart(run), r.innerStride, r.inner);
            }
        }
        return acc;
    };
    if (array.size() < kParallelElements || pieces == 1) return work(0, pieces, init);
    return shared(pieces, init, work);
}

// ---- the one-pass summary of a volume --------------------------------------

template <class T> struct Profile {
    static constexpr bool kSixteenBit = sizeof(T) == 2 && std::is_integral_v<T>;
    struct NoLanes {};

    Bounds<T, true> bounds;
    // Unit runs of 16-bit values, bounded in vector lanes until folded.
    [[no_unique_address]] std::conditional_t<kSixteenBit, Bounds16<T>, NoLanes> lanes;
    std::vector<SumType<T>> sum;
    std::vector<std::int64_t> count;

    explicit Profile(std::int64_t n) : sum(static_cast<std::size_t>(n)), count(static_cast<std::size_t>(n)) {}

    // The bounds of everything added, lanes included.
    Bounds<T, true> allBounds() const {
        Bounds<T, true> b = bounds;
        if constexpr (kSixteenBit) lanes.fold(b.lo, b.hi);
        return b;
    }

    void merge(const Profile& o) {
        bounds.merge(o.allBounds());
        for (std::size_t i = 0; i < sum.size(); ++i) {
            sum[i] += o.sum[i];
            count[i] += o.count[i];
        }
    }

    // A run whose voxels all lie at profile index `index`.
    template <bool Unit> void addRun(const T* p, std::int64_t stride, std::int64_t n, std::int64_t index) {
        if constexpr (Unit && kSixteenBit) {
            sum[static_cast<std::size_t>(index)] += lanes.add(p, n);
            count[static_cast<std::size_t>(index)] += n;
            return;
        }
        bounds.run(p, Unit ? 1 : stride, n);
        SumType<T> s = 0;
        std::int64_t c = n;
        if constexpr (std::is_floating_point_v<T>) {
            // Independent lanes, which vectorise; values left out count 0.
            constexpr int kLanes = 8;
            double lanes[kLanes] = {};
            std::int64_t finite[kLanes] = {};
            std::int64_t i = 0;
            if constexpr (Unit)
                for (; i + kLanes <= n; i += kLanes)
                    for (int k = 0; k < kLanes; ++k) {
                        const T v = p[i + k];
                        const bool ok = isFiniteValue(v);
                        lanes[k] += ok ? static_cast<double>(v) : 0.0;
                        finite[k] += ok;
                    }
            for (; i < n; ++i) {
                const T v = p[Unit ? i : i * stride];
                const bool ok = isFiniteValue(v);
                lanes[0] += ok ? static_cast<double>(v) : 0.0;
                finite[0] += ok;
            }
            c = 0;
            for (int k = 0; k < kLanes; ++k) {
                s += lanes[k];
                c += finite[k];
            }
        } else {
            // 8- and 16-bit values are summed in 32-bit chunks with independent
            // lanes, which vectorise far better than one 64-bit sum.
            using Chunk = std::conditional_t<(sizeof(T) <= 2), std::int32_t, SumType<T>>;
            constexpr std::int64_t kChunk = sizeof(T) <= 2 ? 32768 : std::numeric_limits<std::int64_t>::max();
            constexpr int kLanes = 16;
            for (std::int64_t i0 = 0; i0 < n; i0 += kChunk) {
                const std::int64_t i1 = std::min(n, i0 + kChunk);
                Chunk lanes[kLanes] = {};
                std::int64_t i = i0;
                if constexpr (Unit)
                    for (; i + kLanes <= i1; i += kLanes)
                        for (int k = 0; k < kLanes; ++k) lanes[k] += static_cast<Chunk>(p[i + k]);
                for (; i < i1; ++i) lanes[0] += static_cast<Chunk>(p[Unit ? i : i * stride]);
                for (int k = 0; k < kLanes; ++k) s += lanes[k];
            }
        }
        sum[static_cast<std::size_t>(index)] += s;
        count[static_cast<std::size_t>(index)] += c;
    }

    // A run along the profile axis: voxel i lies at profile index i.
    void addProfileRun(const T* p, std::int64_t stride, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const T v = p[i * stride];
            bounds.add(v);
            const bool ok = isFiniteValue(v);
            sum[static_cast<std::size_t>(i)] += ok ? static_cast<SumType<T>>(v) : SumType<T>(0);
            count[static_cast<std::size_t>(i)] += ok;
        }
    }
};

// The loops follow memory: the axis of the largest stride outermost, the
// smallest innermost, whichever of them is the profile axis. With
// `shareOut` a large volume is shared out over the cores.
template <class T> FiniteSummary summarize(const NdArray& v, int axis, bool shareOut) {
    std::array<int, 3> ax{0, 1, 2};
    const auto& st = v.strides();
    std::stable_sort(ax.begin(), ax.end(), [&](int a, int b) { return std::abs(st[a]) > std::abs(st[b]); });
    const std::int64_t n0 = v.dim(ax[0]), n1 = v.dim(ax[1]), n2 = v.dim(ax[2]);
    const std::int64_t s0 = st[ax[0]], s1 = st[ax[1]], s2 = st[ax[2]];
    const std::int64_t length = v.dim(axis);
    const T* base = v.origin<T>();

    // Runs (i, j) numbered i * n1 + j.
    const auto work = [&](std::int64_t first, std::int64_t end, Profile<T> local) {
        for (std::int64_t k = first; k < end; ++k) {
            const std::int64_t i = k / n1, j = k % n1;
            const T* run = base + i * s0 + j * s1;
            if (ax[2] == axis) local.addProfileRun(run, s2, n2);
            else if (s2 == 1) local.template addRun<true>(run, 1, n2, ax[0] == axis ? i : j);
            else local.template addRun<false>(run, s2, n2, ax[0] == axis ? i : j);
        }
        return local;
    };
    const Profile<T> total = !shareOut || v.size() < kParallelElements ? work(0, n0 * n1, Profile<T>(length))
                                                           : shared(n0 * n1, Profile<T>(length), work);

    FiniteSummary out;
    const Bounds<T, true> bounds = total.allBounds();
    out.nonFinite = bounds.left;
    if (bounds.found()) out.finite = {static_cast<double>(bounds.lo), static_cast<double>(bounds.hi), true};
    out.profileSum.resize(static_cast<std::size_t>(length));
    out.profileCount = total.count;
    for (std::size_t i = 0; i < out.profileSum.size(); ++i) out.profileSum[i] = static_cast<double>(total.sum[i]);
    return out;
}

}  // namespace

MinMax nanMinMax(const NdArray& a) {
    return visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        MinMax r;
        if constexpr (std::is_same_v<T, bool>) {
            bool lo = true, hi = false;
            forEachRun<T>(*a.memoryOrder(), [&](const T* p, std::int64_t stride, std::int64_t n) {
                for (std::int64_t i = 0; i < n; ++i) {
                    lo = lo && p[i * stride];
                    hi = hi || p[i * stride];
                }
                r.found = r.found || n > 0;
            });
            r.min = lo;
            r.max = hi;
        } else {
            const auto acc = reduceRuns<T>(a, Bounds<T, false>{});
            r.found = a.size() > 0 && acc.found();
            if (r.found) {
                r.min = static_cast<double>(acc.lo);
                r.max = static_cast<double>(acc.hi);
            }
        }
        if (!r.found) r.min = r.max = 0.0;
        return r;
    });
}

bool hasNonFinite(const NdArray& a) { return isFloating(a.dtype()) && finiteRange(a).nonFinite > 0; }

FiniteRange finiteRange(const NdArray& a) {
    if (a.dtype() == DType::Bool) return {nanMinMax(a), 0};
    return visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        FiniteRange r;
        if constexpr (!std::is_same_v<T, bool>) {
            const auto acc = reduceRuns<T>(a, Bounds<T, true>{});
            r.nonFinite = acc.left;
            if (a.size() > 0 && acc.found())
                r.finite = {static_cast<double>(acc.lo), static_cast<double>(acc.hi), true};
        }
        return r;
    });
}

std::vector<double> FiniteSummary::profileMean() const {
    std::vector<double> mean(profileSum.size(), std::nan(""));
    for (std::size_t i = 0; i < mean.size(); ++i)
        if (profileCount[i] > 0) mean[i] = profileSum[i] / static_cast<double>(profileCount[i]);
    return mean;
}

void FiniteSummary::merge(const FiniteSummary& other, std::int64_t first) {
    if (other.finite.found) {
        finite.min = finite.found ? std::min(finite.min, other.finite.min) : other.finite.min;
        finite.max = finite.found ? std::max(finite.max, other.finite.max) : other.finite.max;
        finite.found = true;
    }
    nonFinite += other.nonFinite;
    const auto offset = static_cast<std::size_t>(first);
    const std::size_t end = offset + other.profileSum.size();
    if (end > profileSum.size()) {
        profileSum.resize(end, 0.0);
        profileCount.resize(end, 0);
    }
    for (std::size_t i = 0; i < other.profileSum.size(); ++i) {
        profileSum[offset + i] += other.profileSum[i];
        profileCount[offset + i] += other.profileCount[i];
    }
}

std::int64_t FiniteSummary::elements() const {
    std::int64_t n = nonFinite;
    for (const std::int64_t c : profileCount) n += c;
    return n;
}

namespace {

FiniteSummary summarizeOf(const NdArray& volume, int profileAxis, bool shareOut) {
    return visitDType(volume.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, bool>)
            return summarize<std::uint8_t>(*volume.astype(DType::UInt8), profileAxis, shareOut);
        else return summarize<T>(volume, profileAxis, shareOut);
    });
}

}  // namespace

void PartsSummary::add(const NdArray& part, std::int64_t first) {
    // Parts come from the threads of a read that keeps the cores busy.
    const FiniteSummary s = summarizeOf(part, m_profileAxis, false);
    const std::lock_guard lock(m_merging);
    m_summary.merge(s, first);
}

FiniteSummary summarizeFinite(const NdArray& volume, int profileAxis) { return summarizeOf(volume, profileAxis, true); }

ArrayPtr replaceNonFinite(const NdArray& a, double nan, double posInf, double negInf) {
    ArrayPtr out = a.copy();
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_floating_point_v<T>) {
            // The copy is ours alone until it is handed out.
            T* p = const_cast<T*>(out->origin<T>());
            const T forNan = static_cast<T>(nan), forPos = static_cast<T>(posInf), forNeg = static_cast<T>(negInf);
            const std::int64_t n = out->size();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
            for (std::int64_t i = 0; i < n; ++i) {
                const T v = p[i];
                if (!isFiniteValue(v)) p[i] = std::isnan(v) ? forNan : (v > 0 ? forPos : forNeg);
            }
        }
    });
    return out;
}

}  // namespace qorvex
