// Reference surfaces of flattening: fitted (smooth) or filled (the boundary
// itself with its gaps closed).

#include "qorvex/utils/utilsDataProcessing_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace qorvex::dataprocessing {

namespace {

constexpr int kMaxTerms = 6;
using Terms = std::array<double, kMaxTerms>;

// Points further than this many robust standard deviations (and at least
// kMinOutlierRows rows) from the first fit are left out of the second.
constexpr double kOutlierSigmas = 3.0;
constexpr double kMinOutlierRows = 2.0;

struct Point {
    Terms basis;  // the first `terms` entries are used
    double depth;
};

// Least squares through the normal equations, Gaussian elimination with
// partial pivoting; none when the system is (nearly) singular.
std::optional<Terms> solve(const std::vector<Point>& points, const std::vector<char>& use, int terms) {
    double m[kMaxTerms][kMaxTerms + 1] = {};
    std::size_t used = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!use[i]) continue;
        ++used;
        const auto& b = points[i].basis;
        for (int r = 0; r < terms; ++r) {
            for (int c = 0; c < terms; ++c) m[r][c] += b[r] * b[c];
            m[r][terms] += b[r] * points[i].depth;
        }
    }
    if (used < static_cast<std::size_t>(terms)) return std::nullopt;
    const double scale = std::max(m[0][0], 1.0);
    for (int col = 0; col < terms; ++col) {
        int pivot = col;
        for (int r = col + 1; r < terms; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        if (std::abs(m[pivot][col]) < 1e-9 * scale) return std::nullopt;
        std::swap(m[pivot], m[col]);
        for (int r = 0; r < terms; ++r) {
            if (r == col) continue;
            const double k = m[r][col] / m[col][col];
            for (int c = col; c <= terms; ++c) m[r][c] -= k * m[col][c];
        }
    }
    Terms coef{};
    for (int r = 0; r < terms; ++r) coef[r] = m[r][terms] / m[r][r];
    return coef;
}

double evaluate(const Terms& coef, const Terms& basis, int terms) {
    double v = 0;
    for (int k = 0; k < terms; ++k) v += coef[k] * basis[k];
    return v;
}

// A fit, then a second fit without the outliers of the first.
std::optional<Terms> robustFit(const std::vector<Point>& points, int terms) {
    std::vector<char> use(points.size(), 1);
    auto first = solve(points, use, terms);
    if (!first) return std::nullopt;
    std::vector<double> residual(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        residual[i] = std::abs(points[i].depth - evaluate(*first, points[i].basis, terms));
    std::vector<double> sorted = residual;
    auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end());
    const double limit = std::max(kOutlierSigmas * 1.4826 * *mid, kMinOutlierRows);
    bool dropped = false;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (residual[i] > limit) {
            use[i] = 0;
            dropped = true;
        }
    if (!dropped) return first;
    auto second = solve(points, use, terms);
    return second ? second : first;
}

// Normalised coordinate of index i on 0..n-1, in [-1, 1].
double unit(std::int64_t i, std::int64_t n) {
    const double c = (static_cast<double>(n) - 1.0) / 2.0;
    return (static_cast<double>(i) - c) / std::max(c, 1.0);
}

Terms frameBasis(double x) { return {1.0, x, x * x, 0, 0, 0}; }
Terms volumeBasis(double x, double y) { return {1.0, x, y, x * x, x * y, y * y}; }

// Linear interpolation over the NaN entries of n values at p[i * stride],
// constant beyond the first and last value. False when all are NaN.
bool fillLine(double* p, std::int64_t n, std::int64_t stride) {
    std::int64_t prev = -1;
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isnan(p[i * stride])) continue;
        const double v = p[i * stride];
        if (prev < 0) {
            for (std::int64_t j = 0; j < i; ++j) p[j * stride] = v;
        } else {
            const double u = p[prev * stride];
            for (std::int64_t j = prev + 1; j < i; ++j)
                p[j * stride] = u + (v - u) * static_cast<double>(j - prev) / static_cast<double>(i - prev);
        }
        prev = i;
    }
    if (prev < 0) return false;
    for (std::int64_t j = prev + 1; j < n; ++j) p[j * stride] = p[prev * stride];
    return true;
}

}  // namespace

std::vector<double> fittedSurface(const std::vector<double>& reference, std::int64_t frames, std::int64_t ascans) {
    std::vector<double> surface(reference.size());
    std::vector<Point> all;
    std::vector<std::int64_t> needGlobal;
    std::vector<Point> points;
    for (std::int64_t f = 0; f < frames; ++f) {
        points.clear();
        const double* ref = reference.data() + f * ascans;
        for (std::int64_t a = 0; a < ascans; ++a)
            if (!std::isnan(ref[a])) {
                points.push_back({frameBasis(unit(a, ascans)), ref[a]});
                all.push_back({volumeBasis(unit(a, ascans), unit(f, frames)), ref[a]});
            }
        const auto coef = robustFit(points, 3);
        if (!coef) {
            needGlobal.push_back(f);
            continue;
        }
        for (std::int64_t a = 0; a < ascans; ++a)
            surface[static_cast<std::size_t>(f * ascans + a)] = evaluate(*coef, frameBasis(unit(a, ascans)), 3);
    }
    if (needGlobal.empty()) return surface;

    // Quadratic surface; with too few points a plane, then a constant.
    std::optional<Terms> coef;
    int terms = 0;
    for (int t : {6, 3, 1}) {
        if (t == 3)
            for (auto& p : all) p.basis = {1.0, p.basis[1], p.basis[2], 0, 0, 0};
        coef = robustFit(all, t);
        if (coef) {
            terms = t;
            break;
        }
    }
    for (std::int64_t f : needGlobal)
        for (std::int64_t a = 0; a < ascans; ++a) {
            const double x = unit(a, ascans), y = unit(f, frames);
            const Terms basis = terms == 6 ? volumeBasis(x, y) : Terms{1.0, x, y, 0, 0, 0};
            surface[static_cast<std::size_t>(f * ascans + a)] = evaluate(*coef, basis, terms);
        }
    return surface;
}

std::vector<double> filledSurface(const std::vector<double>& reference, std::int64_t frames, std::int64_t ascans) {
    std::vector<double> surface = reference;
    for (std::int64_t f = 0; f < frames; ++f) fillLine(surface.data() + f * ascans, ascans, 1);
    for (std::int64_t a = 0; a < ascans; ++a) fillLine(surface.data() + a, frames, ascans);
    return surface;
}

}  // namespace qorvex::dataprocessing
