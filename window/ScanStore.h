#pragma once
// The window's data: one ScanState, changed only by swapping in a whole new
// state that an install built beside it. Every swap moves the generation on
// and is announced, so the window's parts can redraw and background jobs can
// drop results made from older data.

#include "model/ScanState.h"

#include <QObject>

class ScanStore final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const ScanState& scan() const { return m_scan; }
    quint64 generation() const { return m_scan.generation; }
    // Makes `next` the state; its generation is the current one plus one.
    void install(ScanState next);

signals:
    void installed(quint64 generation);

private:
    ScanState m_scan;
};
