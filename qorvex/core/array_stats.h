#pragma once
// Reductions over whole arrays, vectorised and shared out over the cores.

#include "qorvex/core/ndarray.h"

#include <mutex>
#include <vector>

namespace qorvex {

struct MinMax {
    double min = 0.0;
    double max = 0.0;
    bool found = false;  // false for an empty array or one holding only NaN
};

// Minimum and maximum in one pass, NaN skipped (infinities count).
MinMax nanMinMax(const NdArray& a);

// True when a floating-point array holds NaN or an infinity (never for
// integer and bool arrays).
bool hasNonFinite(const NdArray& a);

// The range of an array's finite values (`found` false when none is) and how
// many values are not finite (NaN and the infinities), in one pass.
struct FiniteRange {
    MinMax finite;
    std::int64_t nonFinite = 0;
};
FiniteRange finiteRange(const NdArray& a);

// What one pass over a 3-D array finds: its finite range, and for every
// index along the profile axis the sum and the number of the finite values
// there.
struct FiniteSummary : FiniteRange {
    std::vector<double> profileSum;
    std::vector<std::int64_t> profileCount;

    // Mean of the finite values at each profile index, NaN where none is.
    std::vector<double> profileMean() const;

    // Adds the summary of another part of the same volume, one that holds
    // the profile indices first .. first + other's length - 1: the summary
    // of all the parts is that of the whole, exactly for integer elements
    // and to rounding for floats. The profile grows to hold the part's.
    void merge(const FiniteSummary& other, std::int64_t first);

    // The number of elements summarised: the finite ones and the others.
    std::int64_t elements() const;
};

// Any element type but bool; any strides. Integer sums are exact before
// they are handed out as doubles.
FiniteSummary summarizeFinite(const NdArray& volume, int profileAxis);

// The summary of a volume handed over in parts, merged as they come.
class PartsSummary {
public:
    explicit PartsSummary(int profileAxis) : m_profileAxis(profileAxis) {}
    // Summarises a 3-D part whose profile axis holds the volume's profile
    // indices first .. first + part.dim(profile axis) - 1. Parts may come
    // from several threads at once.
    void add(const NdArray& part, std::int64_t first);
    // Once every part is in.
    const FiniteSummary& summary() const { return m_summary; }

private:
    int m_profileAxis;
    std::mutex m_merging;
    FiniteSummary m_summary;
};

// A new contiguous array with every NaN, positive and negative infinity
// replaced by `nan`, `posInf` and `negInf`.
ArrayPtr replaceNonFinite(const NdArray& a, double nan, double posInf, double negInf);

}  // namespace qorvex
