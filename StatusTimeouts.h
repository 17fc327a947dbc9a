#pragma once
// How long the window's status-bar messages stay (milliseconds). Drag hints
// and progress texts that the next message replaces have none.

// Most messages: refusals, failures, results of an action.
inline constexpr int STATUS_TIMEOUT_MS = 5000;
// Confirmations of loads by drag and drop, of workspace variables and of a
// panel reset; a cancelled drop onto Load Data; a refused second AI run.
inline constexpr int STATUS_CONFIRM_TIMEOUT_MS = 3000;
// A refused or cancelled volume load.
inline constexpr int STATUS_LOAD_REFUSED_TIMEOUT_MS = 4000;
// A failed or refused volume load, and one that left files out: it stays
// until the next message replaces it.
inline constexpr int STATUS_LOAD_FAILED_TIMEOUT_MS = 0;
// A failed AI run.
inline constexpr int STATUS_AI_FAILED_TIMEOUT_MS = 8000;
