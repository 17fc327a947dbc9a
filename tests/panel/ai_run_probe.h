#pragma once
// Hands an AI run a session or a worker made by the test.

#include "StrataPanel/AiRun.h"
#include "StrataPanel/AISegWorker.h"

#include <QPointer>

#include <memory>

struct AiRunProbe {
    static std::shared_ptr<qorvex::InferenceSession>& session(AiRun& run) { return run.m_session; }
    static QPointer<strataview::AISegWorker>& worker(AiRun& run) { return run.m_worker; }
};
