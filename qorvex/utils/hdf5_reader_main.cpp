// strataview-file-read PARENT: started ahead of its work by the process
// PARENT, dies with it (PR_SET_PDEATHSIG), rehearses its work on a small
// file of its own in memory (rehearse), then waits on descriptor kChildChannelFd for
// one request (OPERATION FILE CAP [ARGUMENTS...], each
// word ended by a zero byte, after the length of them all as 4 bytes) from
// the process that started it (hdf5_reader.h), reads the file FILE and
// answers on the same descriptor (hdf5_reader_channel.h); it ends when that
// process closes its end first. The structure of an HDF5 file is walked
// first (hdf5_structure_walk.h); then the operation runs:
//   mat all | mat some NAME...      the variables of a MAT file (a dictionary)
//   volume LABEL CANDIDATE...       the volume of a MAT file (an array or none)
//   qvd                             the value of a qvd file
//   bundle                          an image bundle's description
//   bundle-field INDEX NAME KIND    the payload of one of its fields
//   dicom uint8 | dicom raw         the image of a DICOM file (an array or none)
//   tiff                            a TIFF stack: {"image", "info", "pages"}; its
//                                   image none when it is stored as is
//   json                            the content of a JSON file
// CAP is the largest array, in bytes, it may build (FileIO::readSizeCap).
// Its address space may grow by what FILE can hold (limitMemory); a read
// that fails near that bound is refused as a file that declares more than
// it holds. Large arrays are built in shared memory, handed over by
// descriptor. A crash, a hang or an exit without an answer is the verdict
// of the process that started it.

#include "qorvex/core/errors.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/qvdimage/bundle_in_process.h"
#include "qorvex/utils/child_spawn.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/hdf5_in_process.h"
#include "qorvex/utils/hdf5_reader_channel.h"
#include "qorvex/utils/hdf5_structure_walk.h"

#include <QFile>

#include <hdf5.h>
#include <matio.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qorvex;
using namespace qorvex::fileio;
using nlohmann::json;

namespace {

// What the address space may grow by beyond the data a file can hold: far
// more than the metadata of any real file needs.
constexpr rlim_t kMemoryAllowance = rlim_t{256} << 20;
// The most a file's compressions expand their data by (deflate's bound is
// about a thousandfold), and what any file may hold whatever its size.
constexpr rlim_t kMostExpansion = 2048;
constexpr rlim_t kLeastHeld = rlim_t{64} << 20;
// The heaps the threads' allocations come from, each reserving its 64 MB
// of address space when it is made.
constexpr int kHeaps = 4;
constexpr rlim_t kHeapReserve = rlim_t{64} << 20;
// A bound reached within this much counts as reached.
constexpr rlim_t kBoundMargin = rlim_t{32} << 20;

constexpr int kChannel = kChildChannelFd;

// The operations on files that are not HDF5 files; the others walk the
// file's HDF5 structure first.
const QStringList kOtherFormats{QStringLiteral("dicom"), QStringLiteral("tiff"), QStringLiteral("json")};

// A field ("VmSize:", "VmPeak:") of /proc/self/status, in bytes.
rlim_t statusBytes(const char* field) {
    char text[4096] = {};
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const char* at = n > 0 ? std::strstr(text, field) : nullptr;
    return at ? static_cast<rlim_t>(std::strtoull(at + std::strlen(field), nullptr, 10)) << 10 : 0;
}

// The address space this reader may take: what it holds now, the stacks
// and heaps of a thread per core, the allowance, and the data the file can
// hold (kMostExpansion times its size, within the size cap): a damaged file
// that makes a library loop while it allocates ends at that bound, not at
// the machine's.
rlim_t limitMemory(const char* file, rlim_t cap) {
    struct stat st {};
    const rlim_t size = ::stat(file, &st) == 0 && st.st_size > 0 ? static_cast<rlim_t>(st.st_size) : 0;
    const rlim_t held = std::min(cap, std::max(kLeastHeld, size > cap / kMostExpansion ? cap : size * kMostExpansion));
    rlimit stack{};
    const rlim_t stackBytes =
        ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur : rlim_t{8} << 20;
    const rlim_t threads = std::max(1U, std::thread::hardware_concurrency());
    const rlim_t bound = statusBytes("VmSize:") + 2 * threads * stackBytes + kHeaps * kHeapReserve + kMemoryAllowance + held;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return RLIM_INFINITY;
    if (limit.rlim_max == RLIM_INFINITY || bound < limit.rlim_max) limit.rlim_max = bound;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_AS, &limit);
    return limit.rlim_cur;
}

void seal(int fd) { ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW); }

// The channel to the process that started this one; frames from several
// threads go one at a time. Each memfd is sent once and named by its index
// from then on.
class Channel {
public:
    void send(reader::Frame frame, const json& payload, const std::vector<int>& descriptors = {}) {
        const std::lock_guard lock(m_mutex);
        for (int fd : descriptors) {
            seal(fd);
            m_index.emplace(fd, m_index.size());
        }
        if (!reader::sendFrame(kChannel, frame, payload, descriptors)) std::_Exit(3);
    }

    // The index the memfd `fd` has once sent.
    std::size_t indexOf(int fd) {
        const std::lock_guard lock(m_mutex);
        const auto at = m_index.find(fd);
        return at != m_index.end() ? at->second : m_index.size();
    }

    void sendValue(const Value& v) {
        std::vector<int> memory;
        std::map<int, std::size_t> fresh;
        const std::size_t first = m_index.size();
        const json payload = reader::encodeValue(v, [&](int fd) {
            if (const auto at = m_index.find(fd); at != m_index.end()) return at->second;
            const auto [at, added] = fresh.emplace(fd, first + memory.size());
            if (added) memory.push_back(fd);
            return at->second;
        });
        std::size_t from = 0;
        for (; memory.size() - from > reader::kDescriptorsPerFrame; from += reader::kDescriptorsPerFrame)
            send(reader::Descriptors, json::object(),
                 std::vector<int>(memory.begin() + static_cast<std::ptrdiff_t>(from),
                                  memory.begin() + static_cast<std::ptrdiff_t>(from + reader::kDescriptorsPerFrame)));
        send(reader::Result, payload, std::vector<int>(memory.begin() + static_cast<std::ptrdiff_t>(from), memory.end()));
    }

    void fail(const char* kind, const QString& message) { send(reader::Failure, {{"kind", kind}, {"message", message.toStdString()}}); }

private:
    std::mutex m_mutex;
    std::map<int, std::size_t> m_index;  // memfds sent
};

// Tells the other process where a volume's blocks are placed.
class Placement : public BlockPlacement {
public:
    explicit Placement(Channel& channel) : m_channel(channel) {}
    void begin(const Buffer& out, DType dtype, const Shape& shape) override {
        if (out.sharedMemory() < 0) return;
        m_on = true;
        json strides = contiguousStrides(shape);
        m_channel.send(reader::Volume,
                       {{"memory", m_channel.indexOf(out.sharedMemory())}, {"dtype", dtypeName(dtype)}, {"shape", shape}, {"strides", strides},
                        {"offset", 0}},
                       {out.sharedMemory()});
    }
    void placed(const SlabBlock& b) override {
        if (m_on) m_channel.send(reader::Placed, {{"plane", b.firstPlane}, {"planes", b.planes}, {"row", b.firstRow}, {"rows", b.rows}});
    }
    // Bytes stored as is need no library to read them: the other process
    // reads them straight into its own memory, where the transposition runs
    // on large pages (shared memory here has none).
    bool readsStoredAsIs(const QString& name, std::uint64_t offset, DType dtype, const Shape& shape) override {
        m_channel.send(reader::StoredAsIs, {{"name", name.toStdString()}, {"offset", offset}, {"dtype", dtypeName(dtype)}, {"shape", shape}});
        return m_storedAsIs = true;
    }
    bool tookStoredAsIs() const override { return m_storedAsIs; }

private:
    Channel& m_channel;
    bool m_on = false;
    bool m_storedAsIs = false;
};

// Why the walk refuses the file, or none (also when libhdf5 cannot open it:
// the readers say why themselves).
std::optional<QString> structureProblem(const char* path) {
    const hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    const int raw = ::open(path, O_RDONLY | O_CLOEXEC);
    std::optional<QString> why;
    if (file >= 0 && raw >= 0)
        if (const auto offset = hdf5check::walkStructure(file, raw))
            why = QStringLiteral("its HDF5 metadata is damaged: the object header at byte %1 declares parts larger than itself").arg(*offset);
    if (raw >= 0) ::close(raw);
    if (file >= 0) H5Fclose(file);
    return why;
}

// Takes a placement's blocks and stored volumes and tells nobody.
class NoPlacement : public BlockPlacement {
public:
    void begin(const Buffer&, DType, const Shape&) override {}
    void placed(const SlabBlock&) override {}
    bool readsStoredAsIs(const QString&, std::uint64_t, DType, const Shape&) override { return m_took = true; }
    bool tookStoredAsIs() const override { return m_took; }

private:
    bool m_took = false;
};

// A new process pays for the first use of each path through the libraries
// (pages faulted in, state set up) several times what the work costs: the
// reader walks and locates the volume of a small v7.3 MAT file of its own
// once, while no file waits for it. What fails here only goes unwarmed.
void rehearseOn(const QByteArray& name) {
    mat_t* mat = Mat_CreateVer(name.constData(), nullptr, MAT_FT_MAT73);
    if (!mat) return;
    std::uint16_t values[8] = {};
    std::size_t dims[3] = {2, 2, 2};
    matvar_t* oct = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, values, MAT_F_DONT_COPY_DATA);
    const bool written = oct && Mat_VarWrite(mat, oct, MAT_COMPRESSION_NONE) == 0;
    Mat_VarFree(oct);
    Mat_Close(mat);
    if (!written || structureProblem(name.constData())) return;
    NoPlacement placement;
    try {
        readMatVolumeInProcess(QFile::decodeName(name), {QStringLiteral("oct")}, QStringLiteral("OCT"), {}, &placement);
    } catch (const std::exception&) {
    }
}

// The rehearsal's file is in memory and goes with this process however it
// ends: nothing is left in the temporary folder.
void rehearse() {
    const int fd = ::memfd_create("strataview-rehearsal.mat", MFD_CLOEXEC);
    if (fd < 0) return;
    rehearseOn("/proc/self/fd/" + QByteArray::number(fd));
    ::close(fd);
}

Value run(const QString& operation, const QString& path, const QStringList& args, Channel& channel) {
    const ProgressCallback progress = [&channel](int percent, const QString& text) {
        channel.send(reader::Progress, {{"percent", percent}, {"text", text.toStdString()}});
    };
    if (operation == QLatin1String("mat") && !args.isEmpty()) {
        const std::optional<QStringList> wanted = args[0] == QLatin1String("some") ? std::optional(args.mid(1)) : std::nullopt;
        return readMatVariablesInProcess(path, wanted, progress);
    }
    if (operation == QLatin1String("volume") && !args.isEmpty()) {
        Placement placement(channel);
        return Value(readMatVolumeInProcess(path, args.mid(1), args[0], progress, &placement));
    }
    if (operation == QLatin1String("qvd")) return readQvdInProcess(path);
    if (operation == QLatin1String("dicom") && args.size() == 1) return Value(readDicomInProcess(path, args[0] == QLatin1String("uint8")));
    if (operation == QLatin1String("tiff")) {
        // A stack stored as is is read by the other process straight from
        // the file into its own memory.
        StoredRuns located;
        StackImage stack = readStackImageInProcess(path, progress, {}, &located);
        if (!stack.image)
            channel.send(reader::StoredRuns, {{"dtype", dtypeName(located.dtype)}, {"shape", located.shape}, {"pages", stack.pages}, {"runs", located.runs}});
        return Value(ValueDict{{QStringLiteral("image"), stack.image ? Value(stack.image) : Value()},
                               {QStringLiteral("info"), Value(std::move(stack.info))},
                               {QStringLiteral("pages"), Value(stack.pages)}});
    }
    if (operation == QLatin1String("json")) return readJsonInProcess(path);
    if (operation == QLatin1String("bundle")) return bundle::readDescriptionInProcess(path);
    if (operation == QLatin1String("bundle-field") && args.size() == 3) return bundle::readPayloadInProcess(path, args[0].toInt(), args[1], args[2]);
    throw HostError(QStringLiteral("the reader has no operation '%1'").arg(operation));
}

// Reads exactly `bytes` from the channel; false when it closes first.
bool readRequestBytes(char* to, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::read(kChannel, to, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// The request's words; none when the channel closes first or the request
// is not one.
std::optional<std::vector<std::string>> request() {
    constexpr std::uint32_t kLongest = 1 << 20;
    std::uint32_t length = 0;
    if (!readRequestBytes(reinterpret_cast<char*>(&length), sizeof length) || length == 0 || length > kLongest) return std::nullopt;
    std::string text(length, '\0');
    if (!readRequestBytes(text.data(), length) || text.back() != '\0') return std::nullopt;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() < 3) return std::nullopt;
    return words;
}

// Whether the address space came within kBoundMargin of `bound`.
bool boundReached(rlim_t bound) { return bound != RLIM_INFINITY && statusBytes("VmPeak:") + kBoundMargin >= bound; }

QString boundText(const QString& path, rlim_t bound) {
    return QStringLiteral("Cannot read %1: the file is damaged: it declares more than it holds (reading it needs more than %2 MB of memory)")
        .arg(quoted(path))
        .arg(bound >> 20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PARENT (takes its request on descriptor %d)\n", argv[0], kChannel);
        return 2;
    }
    // No reader outlives the process that started it, even one that ended
    // before this line.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != static_cast<pid_t>(std::atol(argv[1]))) return 0;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // Allocations up to a few MB come from the heap, which keeps what is
    // freed: the pages the rehearsal faulted in serve the read again.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    mallopt(M_ARENA_MAX, kHeaps);
    rehearse();
    const std::optional<std::vector<std::string>> words = request();
    if (!words) return 0;
    const char* file = (*words)[1].c_str();
    const long long cap = std::atoll((*words)[2].c_str());
    FileIO::setReadSizeCap(cap);
    const rlim_t bound = limitMemory(file, static_cast<rlim_t>(std::max(0LL, cap)));
    Buffer::placeInSharedMemory();
    Channel channel;
    const QString path = QFile::decodeName(file);
    QStringList args;
    for (std::size_t i = 3; i < words->size(); ++i) args << QString::fromStdString((*words)[i]);
    const auto fail = [&](const char* kind, const QString& message) {
        if (boundReached(bound)) channel.fail("host", boundText(path, bound));
        else channel.fail(kind, message);
    };
    const QString operation = QString::fromStdString((*words)[0]);
    try {
        const bool hdf5 = !kOtherFormats.contains(operation);
        if (const auto why = hdf5 ? structureProblem(file) : std::nullopt) {
            fail("host", QStringLiteral("Cannot read %1: %2").arg(quoted(path), *why));
        } else {
            channel.sendValue(run(operation, path, args, channel));
        }
    } catch (const ValueError& e) {
        fail("value", e.message());
    } catch (const HostError& e) {
        fail("host", e.message());
    } catch (const std::bad_alloc&) {
        channel.fail("host", boundText(path, bound));
    }
    // Ends without closing what libhdf5 holds: its exit handlers would parse
    // the file's metadata once more.
    std::_Exit(0);
}
