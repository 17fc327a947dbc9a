// strataview-hdf5-check FILE: walks the structure of the HDF5 file FILE
// (hdf5_structure_walk.h) under an address-space allowance and writes its
// Report (hdf5_check_report.h) to descriptor kReportFd. A crash, a hang or
// an exit without a report is the verdict of the process that started it.

#include "qorvex/utils/hdf5_check_report.h"
#include "qorvex/utils/hdf5_structure_walk.h"

#include <hdf5.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace qorvex::fileio::hdf5check;

namespace {

bool g_outOfMemory = false;

herr_t noteFailedAllocation(unsigned, const H5E_error2_t* e, void*) {
    if (e->min_num == H5E_CANTALLOC || e->min_num == H5E_NOSPACE) g_outOfMemory = true;
    return 0;
}

herr_t onError(hid_t stack, void*) { return H5Ewalk2(stack, H5E_WALK_DOWNWARD, noteFailedAllocation, nullptr); }

// The address space in use now, from /proc.
rlim_t addressSpaceInUse() {
    char text[64] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    rlim_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + static_cast<rlim_t>(text[i] - '0');
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Lets the walk add at most kMemoryAllowance to the address space (never
// more than the limit inherited).
void limitAddressSpace() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    const rlim_t wanted = addressSpaceInUse() + kMemoryAllowance;
    if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max) limit.rlim_max = wanted;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE (the report goes to descriptor %d)\n", argv[0], kReportFd);
        return 2;
    }
    limitAddressSpace();
    H5Eset_auto2(H5E_DEFAULT, onError, nullptr);
    Report report{Sound, 0};
    const hid_t file = H5Fopen(argv[1], H5F_ACC_RDONLY, H5P_DEFAULT);
    const int raw = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (file >= 0 && raw >= 0) {
        if (const auto offset = walkStructure(file, raw)) report = {DamagedHeader, *offset};
    }
    if (report.verdict == Sound && g_outOfMemory) report.verdict = OutOfMemory;
    const bool told = ::write(kReportFd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    // Ends without closing the file: libhdf5's exit handlers would close it,
    // parsing its metadata once more.
    std::_Exit(told ? 0 : 1);
}
