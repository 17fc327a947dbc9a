#pragma once
// B-scans with hand-traced boundaries, as .npz files: `bscans` (frames,
// rows, A-scans; uint8, uint16, float32 or float64) and any of the fourteen
// boundary names as (frames, A-scans) rows, 0-based. Read for judging the
// AI segmentation on real scans, and the error of found boundaries against
// the traced ones.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace strataview::evaluation {

struct TracedScans {
    QString name;                                // the file's stem
    qorvex::ArrayPtr bscans;                     // (frames, rows, A-scans) as stored
    std::map<QString, qorvex::ArrayPtr> traced;  // boundary key -> float64 (frames, A-scans)
};

// One .npz file. Throws qorvex::HostError when it cannot be read or holds no
// usable `bscans`, and ValueError when a boundary does not fit them.
TracedScans readTracedScans(const QString& path);

// A volume whose boundaries are all known (a phantom's) as traced scans.
TracedScans fullyTraced(const QString& name, const qorvex::ArrayPtr& volume, const qorvex::CurveSet& truth);

// The .npz files of `folder` in name order, or those whose stem is one of
// `stems`. Throws qorvex::HostError when none is found.
std::vector<TracedScans> readTracedFolder(const QString& folder, const QStringList& stems = {});

// Rows below the deepest trace a depth crop must hold for the choroid.
inline constexpr int kChoroidRows = 40;

// Whether crop rows [top, bottom) hold every trace of B-scan `frame` and
// kChoroidRows rows below the deepest (or reach the last row).
bool cropHoldsTraces(const TracedScans& scans, std::int64_t frame, int top, int bottom);

// Running error of found boundaries against traced ones, per boundary in
// display order, over every traced A-scan (NaN traces are skipped).
class TracedErrors {
public:
    // Adds the A-scans of `found` (curves of frames x A-scans) at frames
    // [frame0, frame0 + found's frames) of `scans`.
    void add(const qorvex::CurveSet& found, const TracedScans& scans, std::int64_t frame0 = 0);

    bool traced(int k) const { return m_count[static_cast<std::size_t>(k)] > 0; }
    double meanAbs(int k) const;
    double bias(int k) const;       // mean of found - traced
    double shareOver(int k) const;  // share of A-scans more than 3 rows off
    double worstAScan(int k) const { return m_worst[static_cast<std::size_t>(k)]; }
    // Mean of meanAbs over the traced boundaries.
    double meanOverTraced() const;
    double worstTraced() const;

private:
    std::array<double, 14> m_abs{}, m_signed{}, m_worst{};
    std::array<std::int64_t, 14> m_count{}, m_over{};
};

}  // namespace strataview::evaluation
