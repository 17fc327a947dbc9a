/*
 * Numbers the state before the swap, so listeners find it complete.
 */
#include "window/ScanStore.h"

void ScanStore::install(ScanState next) {
    next.generation = m_scan.generation + 1;
    m_scan = std::move(next);
    emit installed(m_scan.generation);
}
