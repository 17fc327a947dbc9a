/*
 * Reads archives of B-scans with traced boundaries and accumulates how far found curves lie from
 * those traces. readTracedScans() takes the raw members from readZip(), decodes the ones it needs
 * with parseNpy() and checks each boundary's shape against the B-scans. fullyTraced() builds the
 * same structure from known curves, so either source can feed TracedErrors::add(). That method
 * keeps only running sums, and the accessors divide them on request, so results can be added in
 * several calls and read at any point.
 */
#include "traced_scans.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unzip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace strataview::evaluation {

using namespace qorvex;

namespace {

// The limit is strict: a difference of exactly 3.0 rows does not count as far.
constexpr double kFarRows = 3.0;

// The members of a zip archive, name -> uncompressed bytes.
std::map<QString, QByteArray> readZip(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    // The deleter closes the archive on every way out, including the throws below.
    const std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(local.constData()), unzClose);
    if (!zip) throw HostError(QStringLiteral("cannot read %1 as an .npz archive").arg(path));
    std::map<QString, QByteArray> members;
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        // One byte of the zeroed buffer is withheld from the call, so a name that fills it still
        // ends in a zero.
        char name[512] = {};
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip.get()) != UNZ_OK)
            throw HostError(QStringLiteral("%1: a damaged archive member").arg(path));
        QByteArray bytes(static_cast<qsizetype>(info.uncompressed_size), Qt::Uninitialized);
        // An empty member needs no read and counts as 0 bytes. A short read or a negative error
        // code fails the size comparison below.
        const int got = bytes.isEmpty() ? 0 : unzReadCurrentFile(zip.get(), bytes.data(), static_cast<unsigned>(bytes.size()));
        unzCloseCurrentFile(zip.get());
        if (got != bytes.size()) throw HostError(QStringLiteral("%1: cannot unpack %2").arg(path, QString::fromUtf8(name)));
        members[QString::fromUtf8(name)] = bytes;
    }
    return members;
}

// One .npy array (C order; little-endian integers and floats).
ArrayPtr parseNpy(const QByteArray& bytes, const QString& what) {
    const auto fail = [&](const QString& why) { return HostError(QStringLiteral("%1: %2").arg(what, why)); };
    // Ten bytes cover the 6-byte magic, the 2-byte version and the shortest form of the header
    // length.
    if (bytes.size() < 10 || !bytes.startsWith("\x93NUMPY")) throw fail(QStringLiteral("not an .npy array"));
    // Going through unsigned char prevents sign extension: a length byte of 0xF6 stays 246 instead
    // of becoming -10.
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    const int major = static_cast<int>(byte(6));
    const qsizetype start = major == 1 ? 10 : 12;
    if (bytes.size() < start) throw fail(QStringLiteral("a truncated header"));
    // Version 1 stores a 2-byte length and later versions a 4-byte one, lowest byte first. In
    // version 1, bytes 0x76 0x00 mean 118, so the data starts at 10 + 118 = 128.
    const qsizetype headerLength = major == 1 ? (byte(8) | byte(9) << 8) : (byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24);
    if (bytes.size() < start + headerLength) throw fail(QStringLiteral("a truncated header"));
    const QString header = QString::fromLatin1(bytes.mid(start, headerLength));
    const auto descr = QRegularExpression(QStringLiteral("'descr':\\s*'([<>|=])(\\w\\d+)'")).match(header);
    const auto shape = QRegularExpression(QStringLiteral("'shape':\\s*\\(([^)]*)\\)")).match(header);
    if (!descr.hasMatch() || !shape.hasMatch()) throw fail(QStringLiteral("an unsupported array layout"));
    const bool fortran = header.contains(QStringLiteral("'fortran_order': True"));
    static const std::map<QString, DType> types{{QStringLiteral("u1"), DType::UInt8},   {QStringLiteral("u2"), DType::UInt16},
                                                {QStringLiteral("i2"), DType::Int16},   {QStringLiteral("f4"), DType::Float32},
                                                {QStringLiteral("f8"), DType::Float64}};
    const auto type = types.find(descr.captured(2));
    // Big-endian data is refused because the payload is copied below without swapping bytes.
    if (type == types.end() || descr.captured(1) == QLatin1String(">"))
        throw fail(QStringLiteral("an unsupported element type %1").arg(descr.captured(1) + descr.captured(2)));
    Shape dims;
    // Skipping empty parts handles the trailing comma of a one-dimensional shape: "5," gives one
    // dimension of 5.
    for (const QString& d : shape.captured(1).split(u',', Qt::SkipEmptyParts)) dims.push_back(d.trimmed().toLongLong());
    // Fortran order is the C order of the reversed axes.
    if (fortran) std::reverse(dims.begin(), dims.end());
    ArrayBuilder out(type->second, dims, Buffer::Uninitialized{});
    const qsizetype payload = static_cast<qsizetype>(out.size()) * static_cast<qsizetype>(dtypeSize(type->second));
    // This check must come before the copy. It also ensures that the uninitialized buffer is
    // filled completely; bytes beyond the payload are ignored.
    if (bytes.size() - start - headerLength < payload) throw fail(QStringLiteral("truncated data"));
    std::memcpy(out.raw(), bytes.constData() + start + headerLength, static_cast<std::size_t>(payload));
    const ArrayPtr array = std::move(out).finish();
    if (!fortran) return array;
    // Reversing the axes restores the shape in the header: a Fortran array of (2, 3, 4) was loaded
    // as (4, 3, 2), and axes {2, 1, 0} turn it back.
    std::vector<int> axes(dims.size());
    for (std::size_t i = 0; i < axes.size(); ++i) axes[i] = static_cast<int>(axes.size() - 1 - i);
    return array->transpose(axes)->contiguous();
}

}  // namespace

TracedScans readTracedScans(const QString& path) {
    const auto members = readZip(path);
    TracedScans scans;
    scans.name = QFileInfo(path).completeBaseName();
    const auto b = members.find(QStringLiteral("bscans.npy"));
    if (b == members.end()) throw HostError(QStringLiteral("%1 holds no bscans").arg(path));
    scans.bscans = parseNpy(b->second, path + QStringLiteral(": bscans"));
    if (scans.bscans->ndim() != 3 || scans.bscans->size() == 0)
        throw HostError(QStringLiteral("%1: bscans is not a (frames, rows, A-scans) volume").arg(path));
    for (const QString& key : boundaryKeys()) {
        const auto m = members.find(key + QStringLiteral(".npy"));
        // A missing boundary is no error; it is simply absent from `traced`.
        if (m == members.end()) continue;
        const ArrayPtr rows = parseNpy(m->second, path + u':' + key)->astype(DType::Float64);
        // B-scans of (5, 496, 512) require traces of (5, 512), so one frame number addresses both.
        if (rows->shape() != Shape{scans.bscans->dim(0), scans.bscans->dim(2)})
            throw ValueError(QStringLiteral("%1: %2 %3 does not fit the B-scans %4")
                                 .arg(path, key, rows->shapeText(), scans.bscans->shapeText()));
        scans.traced[key] = rows;
    }
    return scans;
}

TracedScans fullyTraced(const QString& name, const ArrayPtr& volume, const CurveSet& truth) {
    TracedScans scans{name, volume, {}};
    // Boundaries without a curve are left out, as with files; shapes are not compared with the
    // volume here.
    for (const QString& key : boundaryKeys())
        if (const ArrayPtr rows = truth.curve(key)) scans.traced[key] = rows->astype(DType::Float64);
    return scans;
}

std::vector<TracedScans> readTracedFolder(const QString& folder, const QStringList& stems) {
    std::vector<TracedScans> out;
    // The stem drops only the last suffix, so "a.b.npz" is matched by "a.b". A requested stem
    // without a file goes unreported as long as another one matches.
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.npz")}, QDir::Files, QDir::Name))
        if (stems.isEmpty() || stems.contains(f.completeBaseName())) out.push_back(readTracedScans(f.filePath()));
    if (out.empty())
        throw HostError(QStringLiteral("no traced B-scans (.npz) in %1%2")
                            .arg(folder, stems.isEmpty() ? QString() : QStringLiteral(" for ") + stems.join(QStringLiteral(", "))));
    return out;
}

bool cropHoldsTraces(const TracedScans& scans, std::int64_t frame, int top, int bottom) {
    // The infinite start values make a frame without finite traces pass for any crop, since
    // neither comparison below can fail.
    double first = std::numeric_limits<double>::infinity(), last = -first;
    for (const auto& [key, rows] : scans.traced)
        for (double v : rows->slice(0, frame, frame + 1)->toVector<double>())
            if (std::isfinite(v)) first = std::min(first, v), last = std::max(last, v);
    const double rows = static_cast<double>(scans.bscans->dim(1));
    // With 496 rows, a deepest trace at 300 needs bottom >= 340, while one at 480 needs only 496
    // because the margin stops at the volume's end.
    return first >= top && std::min(last + kChoroidRows, rows) <= bottom;
}

// Frame 0 of `found` is compared with frame `frame0` of the traces: three found frames at frame0 =
// 2 meet traced frames 2 to 4. A boundary missing on either side is skipped, and one that does not
// fit throws.
void TracedErrors::add(const CurveSet& found, const TracedScans& scans, std::int64_t frame0) {
    for (int k = 0; k < 14; ++k) {
        const QString& key = boundaryKeys()[k];
        const auto t = scans.traced.find(key);
        const ArrayPtr f = found.curve(key);
        if (t == scans.traced.end() || !f) continue;
        const std::int64_t frames = f->dim(0), width = f->dim(1);
        if (frame0 < 0 || frame0 + frames > t->second->dim(0) || width != t->second->dim(1))
            throw ValueError(QStringLiteral("the found curves %1 do not fit the traced %2").arg(f->shapeText(), t->second->shapeText()));
        const auto x = f->toVector<double>();
        const auto y = t->second->slice(0, frame0, frame0 + frames)->toVector<double>();
        const auto i = static_cast<std::size_t>(k);
        // Both vectors cover the same frames and width, so j is the same A-scan in each. Found
        // 101, 95, 100 against traced 100, 100, NaN adds 6 to the absolute sum, -4 to the signed
        // sum, 1 far A-scan and 2 to the count; the worst is 5.
        for (std::size_t j = 0; j < x.size(); ++j) {
            if (!std::isfinite(y[j])) continue;
            const double d = x[j] - y[j];
            m_abs[i] += std::abs(d);
            m_signed[i] += d;
            m_over[i] += std::abs(d) > kFarRows;
            m_worst[i] = std::max(m_worst[i], std::abs(d));
            ++m_count[i];
        }
    }
}

// `k` must be 0 to 13. NaN marks a boundary with no compared A-scan, which keeps it distinct from
// an error of zero.
double TracedErrors::meanAbs(int k) const {
    const auto i = static_cast<std::size_t>(k);
    return m_count[i] ? m_abs[i] / static_cast<double>(m_count[i]) : std::nan("");
}

// Opposite errors cancel here: differences of 1 and -5 give -2, while meanAbs() gives 3.
double TracedErrors::bias(int k) const {
    const auto i = static_cast<std::size_t>(k);
    return m_count[i] ? m_signed[i] / static_cast<double>(m_count[i]) : std::nan("");
}

// The result is a fraction from 0 to 1, not a percentage.
double TracedErrors::shareOver(int k) const {
    const auto i = static_cast<std::size_t>(k);
    return m_count[i] ? static_cast<double>(m_over[i]) / static_cast<double>(m_count[i]) : std::nan("");
}

// Each traced boundary weighs the same, however many A-scans it has: means of 1.0 over 1000
// A-scans and 3.0 over 10 give 2.0.
double TracedErrors::meanOverTraced() const {
    double sum = 0;
    int n = 0;
    for (int k = 0; k < 14; ++k)
        if (traced(k)) sum += meanAbs(k), ++n;
    return n ? sum / n : std::nan("");
}

// Returns the largest per-boundary mean, not the largest single difference. Comparing with the
// initial NaN is false, so the negated test accepts the first traced boundary; with none traced,
// the result stays NaN.
double TracedErrors::worstTraced() const {
    double worst = std::nan("");
    for (int k = 0; k < 14; ++k)
        if (traced(k) && !(meanAbs(k) <= worst)) worst = meanAbs(k);
    return worst;
}

}  // namespace strataview::evaluation
