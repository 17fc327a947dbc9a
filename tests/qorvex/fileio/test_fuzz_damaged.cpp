// Reads thousands of damaged variants of a small clean file of every format
// (truncated, bit-flipped, size fields set to 0, huge or negative; in HDF5
// files with checksummed object headers, also dataspace maximum dimensions,
// link and attribute messages damaged with the checksum recomputed). Each
// batch of reads runs in a child process under an address-space limit and a
// time watch per read: no crash, no hang, no allocation past the limit, and
// nothing damaged accepted as a volume of another shape than the clean one.
//
// A format is one row of formats(): how to write its clean file and how to
// read a file of it to the shape of the volume it holds. HDF5 files are read
// as the window reads them, through the reader process, whose walk of the
// file's structure comes before the HDF5 library reads it; the files of the
// other formats are parsed by the decoders that reader process runs, here in
// the batch's own child (a reader started per read would take the run tens
// of minutes), and checked as the window checks what they give.

#include "hdf5_header_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/hdf5_in_process.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>
#include <hdf5.h>
#include <malloc.h>
#include <matio.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

using namespace qorvex;

namespace {

constexpr int kVariantsPerFormat = 2000;
// Each read of an HDF5 file starts a reader process: fewer random variants,
// beside the word by word and header message ones.
constexpr int kHdf5RandomVariants = 300;
constexpr int kBatch = 400;
constexpr std::size_t kParallelBatches = 3;
constexpr int kMaxReports = 12;
constexpr unsigned kSecondsPerRead = 10;
// What the readers may add to the child's address space: far more than any
// of the small clean files needs, far less than a size field's lie asks for.
constexpr rlim_t kAddressSpaceHeadroom = rlim_t{1} << 30;

using Outcome = std::optional<Shape>;  // the volume read; none when refused or empty

struct Format {
    const char* name;
    bool text;  // size fields are numbers in text
    // Metadata without checksums: besides the random damage, every 4-byte
    // word is also set to -1 and to 0 in turn.
    bool everyWord;
    // Object headers with checksums (HDF5 files written in the latest
    // format): their messages are damaged too, the checksums made right.
    bool headers;
    std::function<void(const QString&)> writeClean;
    std::function<Outcome(const QString&)> read;
    Shape clean;  // the volume the clean file holds
    int randomVariants = kVariantsPerFormat;  // variants of random damage, before the word by word ones
};

template <class T> ArrayPtr ramp(Shape shape) {
    std::vector<T> v(static_cast<std::size_t>(shapeSize(shape)));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(i % 251 * 3);
    return NdArray::fromVector<T>(std::move(shape), v);
}

CurveSetPtr curves() {
    auto set = create_zero_curve(3, 20, 6);
    set->flatten_offset = ramp<double>({3, 6});
    return set;
}

Outcome shapeOf(const ArrayPtr& a) { return a ? Outcome(a->shape()) : std::nullopt; }

ArrayPtr tiffImage(const QString& path) { return fileio::readStackImageInProcess(path).image; }
ArrayPtr dicomImage(const QString& path) { return fileio::readDicomInProcess(path, false); }

// A curve set read as a volume: curves x frames x A-scans.
Outcome shapeOf(const CurveSetPtr& set) {
    if (!set || set->curves.empty() || !set->curves.front().second) return std::nullopt;
    Shape s{static_cast<std::int64_t>(set->curves.size())};
    for (auto d : set->curves.front().second->shape()) s.push_back(d);
    return s;
}

// A JSON curve set as the window takes it from the reader's parse.
Outcome jsonCurveShape(const QString& path) {
    QString why;
    const CurveSetPtr set = validate_curve(fileio::readJsonInProcess(path), &why);
    if (!set) throw ValueError(why);
    return shapeOf(set);
}

// With `rescaled`, the image goes through RescaleSlope 2 and
// RescaleIntercept -100.
void writeDicom(const QString& path, bool rescaled = false) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertUint16(DCM_Rows, 8);
    ds->putAndInsertUint16(DCM_Columns, 10);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_NumberOfFrames, "4");
    if (rescaled) {
        ds->putAndInsertString(DCM_RescaleSlope, "2");
        ds->putAndInsertString(DCM_RescaleIntercept, "-100");
    }
    const auto px = ramp<std::uint16_t>({4 * 8 * 10});
    ds->putAndInsertUint16Array(DCM_PixelData, px->origin<Uint16>(), 4 * 8 * 10);
    if (ff.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad()) throw std::runtime_error("cannot write DICOM");
}

// Three pages of RGB samples, each sample stored as a plane of its own.
void writePlanarColourTiff(const QString& path) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t) throw std::runtime_error("cannot write TIFF");
    const auto planes = ramp<std::uint8_t>({3, 3, 16, 12});
    for (std::int64_t page = 0; page < 3; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 12);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        for (tstrip_t c = 0; c < 3; ++c)
            TIFFWriteEncodedStrip(t, c, const_cast<std::uint8_t*>(planes->origin<std::uint8_t>() + (page * 3 + c) * 16 * 12), 16 * 12);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// A curve file whose curves sit among 20,000 other keys.
void writeFlatJson(const QString& path) {
    QByteArray text = R"({"curves": {"ILM": [[1, 2, 3]]})";
    for (int k = 0; k < 20000; ++k) text += ",\"k" + QByteArray::number(k) + "\":" + QByteArray::number(k % 7);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text + "}") < 0) throw std::runtime_error("cannot write JSON");
}

// A plain HDF5 file in the oldest format, whose metadata carries no
// checksums, as other tools write them: a chunked, deflated volume and
// attributes of every kind the reader takes.
void writePlainHdf5(const QString& path) {
    const hid_t f = H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[3] = {4, 16, 12}, chunk[3] = {2, 16, 12};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 3, chunk);
    H5Pset_shuffle(dcpl);
    H5Pset_deflate(dcpl, 4);
    const hid_t ds = H5Dcreate2(f, "oct", H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    H5Dwrite(ds, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, ramp<std::uint16_t>({4, 16, 12})->origin<std::uint16_t>());
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const double scale = 2.5;
    const std::int64_t count = 42;
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, 8);
    for (const auto& [name, type, value] : {std::tuple<const char*, hid_t, const void*>{"scale", H5T_NATIVE_DOUBLE, &scale},
                                            {"count", H5T_NATIVE_INT64, &count},
                                            {"note", text, "left eye"}}) {
        const hid_t a = H5Acreate2(f, name, type, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(a, type, value);
        H5Aclose(a);
    }
    H5Tclose(text);
    H5Sclose(scalar);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    if (H5Fclose(f) < 0) throw std::runtime_error("cannot write HDF5");
}

// Three pages of float32 samples deflated in tiles of 16 x 16 or in strips
// of 8 rows.
void writeDeflateTiff(const QString& path, bool tiled) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t) throw std::runtime_error("cannot write TIFF");
    const auto pages = ramp<float>({3, 32, 32});
    for (std::int64_t page = 0; page < 3; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        const float* plane = pages->origin<float>() + page * 32 * 32;
        if (tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            std::vector<float> tile(16 * 16);
            for (int y = 0; y < 32; y += 16)
                for (int x = 0; x < 32; x += 16) {
                    for (int r = 0; r < 16; ++r) std::memcpy(&tile[r * 16], plane + (y + r) * 32 + x, 16 * sizeof(float));
                    TIFFWriteTile(t, tile.data(), x, y, 0, 0);
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
            for (tstrip_t s = 0; s < 4; ++s) TIFFWriteEncodedStrip(t, s, const_cast<float*>(plane + s * 8 * 32), 8 * 32 * sizeof(float));
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// The shape of a deflated TIFF read, which must hold the values written:
// damage that reaches the compressed data is refused, never read as data.
Outcome deflateTiffShape(const QString& path) {
    const ArrayPtr image = tiffImage(path);
    if (image && image->toVector<double>() != ramp<float>(image->shape())->toVector<double>())
        throw std::logic_error("read as other values");
    return shapeOf(image);
}

// The DICOM image of writeDicom, RLE-compressed (a fragment per frame).
void writeRleDicom(const QString& path) {
    DcmRLEEncoderRegistration::registerCodecs();
    writeDicom(path);
    DcmFileFormat ff;
    if (ff.loadFile(QFile::encodeName(path).constData()).bad() ||
        ff.getDataset()->chooseRepresentation(EXS_RLELossless, nullptr).bad() ||
        ff.saveFile(QFile::encodeName(path).constData(), EXS_RLELossless).bad())
        throw std::runtime_error("cannot write RLE DICOM");
}

// The DICOM image of writeDicom beside sequences nested 40 deep, all of
// undefined length.
void writeNestedDicom(const QString& path) {
    writeDicom(path);
    DcmFileFormat ff;
    if (ff.loadFile(QFile::encodeName(path).constData()).bad()) throw std::runtime_error("cannot write nested DICOM");
    DcmItem* item = ff.getDataset();
    for (int depth = 0; depth < 40; ++depth) {
        auto* sequence = new DcmSequenceOfItems(DCM_ContentSequence);
        auto* child = new DcmItem;
        sequence->insert(child);
        item->insert(sequence);
        item = child;
        item->putAndInsertString(DCM_TextValue, "nested");
    }
    if (ff.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit, EET_UndefinedLength).bad())
        throw std::runtime_error("cannot write nested DICOM");
}

// A compressed v5 MAT file of a volume beside arrays of 1 to 4 bytes, which
// the format packs into their tags.
void writeMat5Small(const QString& path) {
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT5);
    if (!mat) throw std::runtime_error("cannot write MAT");
    std::uint8_t version = 2;
    std::int8_t flip[2] = {-1, 1};
    std::uint8_t mask[3] = {1, 0, 1};
    std::int16_t pair[2] = {300, -300};
    std::size_t one[2] = {1, 1}, two[2] = {1, 2}, three[2] = {1, 3};
    const ArrayPtr oct = ramp<std::uint16_t>({4, 16, 12});
    std::size_t dims[3] = {4, 16, 12};
    matvar_t* vars[] = {
        Mat_VarCreate("version", MAT_C_UINT8, MAT_T_UINT8, 2, one, &version, 0),
        Mat_VarCreate("flip", MAT_C_INT8, MAT_T_INT8, 2, two, flip, 0),
        Mat_VarCreate("mask", MAT_C_UINT8, MAT_T_UINT8, 2, three, mask, MAT_F_LOGICAL),
        Mat_VarCreate("pair", MAT_C_INT16, MAT_T_INT16, 2, two, pair, 0),
        Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, const_cast<std::uint16_t*>(oct->origin<std::uint16_t>()), 0),
    };
    bool written = true;
    for (matvar_t* v : vars) {
        written = written && v && Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB) == 0;
        Mat_VarFree(v);
    }
    Mat_Close(mat);
    if (!written) throw std::runtime_error("cannot write MAT");
}

// The volume of such a file read whole; the small arrays, where read, hold
// what was written.
Outcome mat5SmallShape(const QString& path) {
    const ValueDict vars = fileio::readMatVariablesInProcess(path, std::nullopt, {});
    const std::pair<const char*, std::vector<double>> small[] = {
        {"version", {2}}, {"flip", {-1, 1}}, {"mask", {1, 0, 1}}, {"pair", {300, -300}}};
    for (const auto& [name, values] : small) {
        const Value* v = vars.find(QString::fromLatin1(name));
        if (!v) continue;
        const std::vector<double> got = v->isNumber() ? std::vector<double>{v->toDouble()}
                                        : v->isArray() && v->asArray()  ? v->asArray()->astype(DType::Float64)->toVector<double>()
                                                                        : std::vector<double>{};
        if (got != values) throw std::logic_error(std::string(name) + " read as other values");
    }
    const Value* oct = vars.find(QStringLiteral("oct"));
    return oct && oct->isArray() ? shapeOf(oct->asArray()) : std::nullopt;
}

Outcome octOf(const Value& v) {
    const Value* oct = v.isDict() ? v.asDict().find(QStringLiteral("oct")) : nullptr;
    return oct && oct->isArray() ? shapeOf(oct->asArray()) : std::nullopt;
}

std::vector<Format> formats() {
    const Shape volume{4, 16, 12};
    return {
        {"dicom", false, false, false, [](const QString& p) { writeDicom(p); }, [](const QString& p) { return shapeOf(dicomImage(p)); }, {4, 8, 10}},
        {"tiff", false, false, false, [](const QString& p) { FileIO::write_stack_image_file(p, ramp<std::uint16_t>({3, 16, 12})); },
         [](const QString& p) { return shapeOf(tiffImage(p)); }, {3, 16, 12}},
        {"qvd", false, false, true,
         [volume](const QString& p) {
             FileIO::write_qvd_file(p, ValueDict{{QStringLiteral("oct"), ramp<std::uint16_t>(volume)},
                                                 {QStringLiteral("curve"), curves()->toValue()},
                                                 {QStringLiteral("note"), QStringLiteral("eye")}},
                                    QStringLiteral("gzip"));
         },
         [](const QString& p) { return octOf(FileIO::read_qvd_file(p)); }, volume, kHdf5RandomVariants},
        {"plain HDF5", false, true, false, writePlainHdf5, [](const QString& p) { return octOf(FileIO::read_qvd_file(p)); }, volume,
         kHdf5RandomVariants},
        {"image bundle", false, false, true,
         [volume](const QString& p) {
             save_extension_data(make_bundle({BundleField(FIELD_OCT, QStringLiteral("data"), ramp<std::uint16_t>(volume)),
                                              BundleField(FIELD_CURVE, QStringLiteral("curve"), curves()->toValue())},
                                             QStringLiteral("fuzz")),
                                 p, QStringLiteral("fuzz"));
         },
         [](const QString& p) {
             const auto bundle = load_extension_data(p);
             curve_of(bundle);
             const BundleField* oct = bundle_field(bundle, FIELD_OCT);
             return oct && oct->payload().isArray() ? shapeOf(oct->payload().asArray()) : std::nullopt;
         },
         volume, kHdf5RandomVariants},
        {"json", true, false, false,
         [](const QString& p) {
             QFile f(p);
             if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write JSON");
             f.write(R"({"volume_size": [3, 20, 6], "permute": "0,1,2", "curves": {
                 "ILM": [[1, 2, 3, 4, 5, 6], [2, 3, 4, 5, 6, 7], [3, 4, 5, 6, 7, 8]],
                 "RPE": [[11, 12, 13, 14, 15, 16], [12, 13, 14, 15, 16, 17], [13, 14, 15, 16, 17, 18]]},
                 "flatten_offset": [[0, 1, 2, 3, 4, 5], [0, 1, 2, 3, 4, 5], [0, 1, 2, 3, 4, 5]]})");
         },
         jsonCurveShape, {2, 3, 6}},
        // A rescale read is never the all-zero volume DCMTK makes of a
        // rescale past its pixels: that reads as a shape of its own.
        {"dicom rescale", true, false, false, [](const QString& p) { writeDicom(p, true); },
         [](const QString& p) {
             const ArrayPtr image = dicomImage(p);
             if (image && image->toVector<double>() == std::vector<double>(static_cast<std::size_t>(image->size()), 0.0))
                 return Outcome(Shape{0});
             return shapeOf(image);
         },
         {4, 8, 10}},
        {"colour tiff", false, false, false, writePlanarColourTiff,
         [](const QString& p) { return shapeOf(tiffImage(p)); }, {3, 3, 16, 12}},
        {"flat json", true, false, false, writeFlatJson, jsonCurveShape, {1, 1, 3}},
        {"deflate tiles", false, false, false, [](const QString& p) { writeDeflateTiff(p, true); }, deflateTiffShape, {3, 32, 32}},
        {"deflate strips", false, false, false, [](const QString& p) { writeDeflateTiff(p, false); }, deflateTiffShape, {3, 32, 32}},
        {"rle dicom", false, false, false, writeRleDicom, [](const QString& p) { return shapeOf(dicomImage(p)); },
         {4, 8, 10}},
        {"nested dicom", false, false, false, writeNestedDicom, [](const QString& p) { return shapeOf(dicomImage(p)); },
         {4, 8, 10}},
        {"mat v5 small", false, false, false, writeMat5Small, mat5SmallShape, {4, 16, 12}},
        // Past eight entries a group keeps its attributes in a fractal heap
        // indexed by a version 2 B-tree.
        {"qvd dense", false, false, true,
         [volume](const QString& p) {
             ValueDict content{{QStringLiteral("oct"), ramp<std::uint16_t>(volume)}};
             for (int k = 0; k < 16; ++k) content.insert(QStringLiteral("k%1").arg(k), k);
             FileIO::write_qvd_file(p, content, QStringLiteral("gzip"));
         },
         [](const QString& p) { return octOf(FileIO::read_qvd_file(p)); }, volume, kHdf5RandomVariants / 3},
    };
}

// ---- damage ------------------------------------------------------------------

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One damage of an object header message: `bytes` bytes at `at` set to
// `fill`, in the message `message`.
struct HeaderDamage {
    hdf5_bytes::Message message;
    qsizetype at;
    int bytes;
    char fill;
    std::string what;
};

// Every dataspace message's maximum dimensions set to 2^64 - 1, and every
// word of every link, link info, filter pipeline, attribute and attribute
// info message and of every version 2 B-tree header and leaf set to all ones
// and to 0.
std::vector<HeaderDamage> headerDamages(const QByteArray& clean) {
    std::vector<HeaderDamage> out;
    std::vector<hdf5_bytes::Message> parts = hdf5_bytes::messages(clean);
    for (const auto& node : hdf5_bytes::btreeNodes(clean)) parts.push_back(node);
    for (const auto& m : parts) {
        if (m.type == hdf5_bytes::Dataspace && m.size >= 4 && clean[m.data] == 2 && (clean[m.data + 2] & 1)) {
            const int rank = static_cast<std::uint8_t>(clean[m.data + 1]);
            if (m.size >= 4 + 16 * rank && rank > 0)
                out.push_back({m, m.data + 4 + 8 * rank, 8 * rank, '\xFF',
                               "dataspace maximum dimensions at " + std::to_string(m.data) + " set to 2^64 - 1"});
        }
        const char* kind = m.type == hdf5_bytes::Link             ? "link"
                           : m.type == hdf5_bytes::LinkInfo       ? "link info"
                           : m.type == hdf5_bytes::FilterPipeline ? "filter pipeline"
                           : m.type == hdf5_bytes::Attribute      ? "attribute"
                           : m.type == hdf5_bytes::AttributeInfo  ? "attribute info"
                           : m.type == hdf5_bytes::BTreeNode      ? "B-tree node"
                                                                  : nullptr;
        if (!kind) continue;
        for (qsizetype at = m.data; at + 4 <= m.data + m.size; at += 4)
            for (const char fill : {'\xFF', '\0'})
                out.push_back({m, at, 4, fill,
                               std::string(kind) + " message word at " + std::to_string(at) + (m.continued ? " (continuation block)" : "") +
                                   (fill ? " set to -1" : " set to 0")});
    }
    return out;
}

int everyWordCount(const Format& format, const QByteArray& clean) {
    return format.everyWord ? static_cast<int>(clean.size() / 4) * 2 : 0;
}

int variantCount(const Format& format, const QByteArray& clean) {
    return format.randomVariants + everyWordCount(format, clean) +
           (format.headers ? static_cast<int>(headerDamages(clean).size()) : 0);
}

// Variant `index` of `clean`: a truncation, a bit flip, or a size field
// (a binary integer or a number in text) set to 0, huge or negative; past
// its random variants, the words of a format damaged word by word, then its
// object header messages.
QByteArray damaged(const QByteArray& clean, const Format& format, int index, std::string* what) {
    if (const int k = index - format.randomVariants - everyWordCount(format, clean); k >= 0) {
        const HeaderDamage d = headerDamages(clean).at(static_cast<std::size_t>(k));
        QByteArray b = clean;
        b.replace(d.at, d.bytes, QByteArray(d.bytes, d.fill));
        hdf5_bytes::resum(b, d.message);
        *what = d.what;
        return b;
    }
    if (index >= format.randomVariants) {
        const int k = index - format.randomVariants;
        const qsizetype at = qsizetype{k / 2} * 4;
        const std::uint32_t value = k % 2 ? 0 : ~std::uint32_t{0};
        QByteArray b = clean;
        std::memcpy(b.data() + at, &value, 4);
        *what = "word at " + std::to_string(at) + " set to " + std::to_string(value);
        return b;
    }
    const bool text = format.text;
    const std::uint64_t r = mix(static_cast<std::uint64_t>(index) * 7919 + 17);
    const auto size = static_cast<std::uint64_t>(clean.size());
    const auto pos = static_cast<qsizetype>(r % size);
    QByteArray b = clean;
    switch (index % 3) {
    case 0:
        *what = "cut to " + std::to_string(pos) + " bytes";
        b.truncate(pos);
        return b;
    case 1: {
        const int bit = static_cast<int>((r >> 40) % 8);
        *what = "bit " + std::to_string(bit) + " of byte " + std::to_string(pos) + " flipped";
        b[pos] = static_cast<char>(b[pos] ^ (1 << bit));
        return b;
    }
    default: break;
    }
    const int choice = static_cast<int>((r >> 40) % 4);
    if (text) {
        static const char* const kNumbers[] = {"0", "-1", "4294967296", "-99999999999999999999"};
        qsizetype at = pos;
        while (at < b.size() && !std::isdigit(static_cast<unsigned char>(b[at]))) ++at;
        if (at == b.size()) at = b.indexOf('1');
        qsizetype end = at;
        while (end < b.size() && std::isdigit(static_cast<unsigned char>(b[end]))) ++end;
        *what = std::string("number at ") + std::to_string(at) + " set to " + kNumbers[choice];
        b.replace(at, end - at, kNumbers[choice]);
        return b;
    }
    static const int kWidths[] = {1, 2, 4, 8};
    const int width = kWidths[(r >> 50) % 4];
    std::uint64_t value = 0;
    switch (choice) {
    case 0: value = 0; break;
    case 1: value = ~std::uint64_t{0}; break;                          // -1, the largest unsigned
    case 2: value = (std::uint64_t{1} << (8 * width - 1)) - 1; break;  // the largest signed
    default: value = std::uint64_t{1} << (8 * width - 1); break;      // the most negative
    }
    const qsizetype at = std::min<qsizetype>(pos, b.size() - width);
    std::memcpy(b.data() + at, &value, static_cast<std::size_t>(width));
    *what = std::to_string(width) + "-byte field at " + std::to_string(at) + " set to " + std::to_string(static_cast<std::int64_t>(value));
    return b;
}

// ---- the child: one batch of reads -------------------------------------------------

enum class Code : std::int32_t { Started, Refused, Accepted, OutOfMemory, Unexpected };

struct Record {
    std::int32_t index = 0;
    Code code = Code::Started;
    std::int32_t ndim = 0;
    std::int64_t dims[8] = {};
    char message[200] = {};
};

void send(int fd, const Record& r) {
    const auto* p = reinterpret_cast<const char*>(&r);
    for (std::size_t done = 0; done < sizeof r;) {
        const ssize_t n = ::write(fd, p + done, sizeof r - done);
        if (n <= 0) _exit(3);
        done += static_cast<std::size_t>(n);
    }
}

void prepareChild() {
    // The readers' notes on what they refuse would drown the report.
    QLoggingCategory::setFilterRules(QStringLiteral("qorvex.*=false"));
    // Two reader threads and two malloc arenas keep the reserved address
    // space small; the rest of the headroom is the readers'.
    omp_set_num_threads(2);
    mallopt(M_ARENA_MAX, 2);
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{used + kAddressSpaceHeadroom, used + kAddressSpaceHeadroom};
    setrlimit(RLIMIT_AS, &limit);
}

[[noreturn]] void runBatch(const Format& format, const QByteArray& clean, const QString& path, int from, int to, int fd) {
    prepareChild();
    for (int i = from; i < to; ++i) {
        std::string what;
        const QByteArray bytes = damaged(clean, format, i, &what);
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) _exit(4);
        }
        Record r;
        r.index = i;
        send(fd, r);
        alarm(kSecondsPerRead);
        try {
            const Outcome shape = format.read(path);
            r.code = shape ? Code::Accepted : Code::Refused;
            if (shape) {
                r.ndim = static_cast<std::int32_t>(std::min<std::size_t>(shape->size(), 8));
                std::copy_n(shape->begin(), r.ndim, r.dims);
            }
        } catch (const HostError&) {
            r.code = Code::Refused;
        } catch (const std::bad_alloc&) {
            r.code = Code::OutOfMemory;
        } catch (const std::exception& e) {
            r.code = Code::Unexpected;
            std::strncpy(r.message, e.what(), sizeof r.message - 1);
        }
        alarm(0);
        send(fd, r);
    }
    _exit(0);
}

// ---- the parent ---------------------------------------------------------------------

struct Tally {
    int refused = 0, accepted = 0;
    std::vector<std::string> faults;
};

// Runs variants [from, to) in children, one after another; a child that
// dies is reported at the read it was in, and the batch goes on after it.
void runVariants(const Format& format, const QByteArray& clean, const QString& path, int from, int to, Tally& tally) {
    while (from < to) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only its own pipe: the other batches' pipes must see their
            // children end, not this one.
            ::close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(fds[1]) + 1, ~0u, 0);
            runBatch(format, clean, path, from, to, fds[1]);
        }
        ::close(fds[1]);
        int current = -1;
        Record r;
        for (;;) {
            std::size_t done = 0;
            while (done < sizeof r) {
                const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&r) + done, sizeof r - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            if (done < sizeof r) break;
            std::string what;
            damaged(clean, format, r.index, &what);
            const std::string variant = std::string(format.name) + ", variant " + std::to_string(r.index) + " (" + what + ")";
            switch (r.code) {
            case Code::Started: current = r.index; continue;
            case Code::Refused: ++tally.refused; break;
            case Code::Accepted: {
                ++tally.accepted;
                const Shape got(r.dims, r.dims + r.ndim);
                if (got != format.clean)
                    tally.faults.push_back(variant + ": accepted as " + shapeText(got).toStdString());
                break;
            }
            case Code::OutOfMemory: tally.faults.push_back(variant + ": allocation past the limit"); break;
            case Code::Unexpected: tally.faults.push_back(variant + ": unexpected exception: " + r.message); break;
            }
            current = -1;
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (current < 0) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                tally.faults.push_back(std::string(format.name) + ": the reading process failed outside a read");
            return;
        }
        std::string what;
        damaged(clean, format, current, &what);
        const std::string variant = std::string(format.name) + ", variant " + std::to_string(current) + " (" + what + ")";
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            tally.faults.push_back(variant + ": still reading after " + std::to_string(kSecondsPerRead) + " s");
        else if (WIFSIGNALED(status))
            tally.faults.push_back(variant + ": crashed with signal " + std::to_string(WTERMSIG(status)));
        else
            tally.faults.push_back(variant + ": the reading process exited with " + std::to_string(WEXITSTATUS(status)));
        from = current + 1;
    }
}

// Writes every format's clean file in a child, so that this process never
// starts the readers' and writers' threads before it forks.
bool writeCleanFiles(const std::vector<Format>& rows, const QTemporaryDir& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const QString path = dir.filePath(QStringLiteral("clean%1").arg(k));
            try {
                rows[k].writeClean(path);
                if (rows[k].read(path) != Outcome(rows[k].clean)) _exit(1);
            } catch (const std::exception&) {
                _exit(2);
            }
        }
        _exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void fuzz(const std::vector<Format>& rows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeCleanFiles(rows, dir)) << "the clean files do not read back as written";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& format = rows[k];
        QFile f(dir.filePath(QStringLiteral("clean%1").arg(k)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray clean = f.readAll();
        const auto start = std::chrono::steady_clock::now();
        // A few batches at a time, each in its own child writing its own file.
        const int variants = variantCount(format, clean);
        std::vector<Tally> batches(static_cast<std::size_t>((variants + kBatch - 1) / kBatch));
        for (std::size_t first = 0; first < batches.size(); first += kParallelBatches) {
            std::vector<std::thread> running;
            for (std::size_t b = first; b < std::min(batches.size(), first + kParallelBatches); ++b)
                running.emplace_back([&, b] {
                    const int from = static_cast<int>(b) * kBatch;
                    runVariants(format, clean, dir.filePath(QStringLiteral("damaged%1-%2").arg(k).arg(b)), from,
                                std::min(from + kBatch, variants), batches[b]);
                });
            for (auto& t : running) t.join();
        }
        Tally tally;
        for (const Tally& b : batches) {
            tally.refused += b.refused;
            tally.accepted += b.accepted;
            tally.faults.insert(tally.faults.end(), b.faults.begin(), b.faults.end());
        }
        EXPECT_TRUE(tally.faults.empty()) << format.name << ": " << tally.faults.size() << " faulty reads, the first:\n"
                                          << [&] {
                                                 std::string s;
                                                 for (std::size_t i = 0; i < tally.faults.size() && i < kMaxReports; ++i)
                                                     s += "  " + tally.faults[i] + "\n";
                                                 return s;
                                             }();
        // The damage must reach the readers: most variants are refused, and
        // the clean volume still reads where the damage left it whole.
        EXPECT_GT(tally.refused, format.randomVariants / 4) << format.name;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-13s %5zu bytes: %d refused, %d read as the clean shape, %zu faults, %lld ms\n", format.name,
                    static_cast<std::size_t>(clean.size()), tally.refused, tally.accepted, tally.faults.size(), static_cast<long long>(ms));
    }
}

// A format's name as a test's: its letters and digits, '_' for the rest.
std::string testName(const Format& format) {
    std::string name = format.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// One test per format, so that the formats can be read on several cores
// (the heaviest, the HDF5 formats, fall in different shards of five).
class DamagedFiles : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DamagedFiles, NoCrashHangRunawayAllocationOrMisreadShape) { fuzz({formats().at(GetParam())}); }

INSTANTIATE_TEST_SUITE_P(EveryFormat, DamagedFiles, ::testing::Range<std::size_t>(0, formats().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return testName(formats().at(info.param)); });

// ---- lying chunk indexes, datatypes and filter messages -------------------------------
// Files with version 1 chunk B-trees (MATLAB's and h5py's default), whose
// keys, child addresses, datatype fields and filter messages carry no
// checksum, read for their values: no damage may read as 0 where the clean
// volume holds another value (the fill value HDF5 gives a chunk its index
// lost, or bits a garbled datatype shifts out). Their metadata is damaged
// word by word; a few random variants add single bits.

constexpr int kRandomValueVariants = 150;

// A MAT v7.3 file as matio writes it: 'oct' in two deflated chunks.
void writeMat73(const QString& path) {
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
    if (!mat) throw std::runtime_error("cannot write MAT");
    const ArrayPtr oct = ramp<std::uint16_t>({8, 16, 64});
    std::size_t dims[3] = {8, 16, 64};
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, const_cast<std::uint16_t*>(oct->origin<std::uint16_t>()),
                                MAT_F_DONT_COPY_DATA);
    const int written = Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB);
    Mat_VarFree(v);
    Mat_Close(mat);
    if (written != 0) throw std::runtime_error("cannot write MAT");
}

// The shape of `read` when it holds no more zeros than the clean volume; a
// fault (an exception no reader throws) otherwise.
Outcome checkedShape(const ArrayPtr& read) {
    if (!read) return std::nullopt;
    const auto zeros = [](const ArrayPtr& a) {
        const auto v = a->toVector<double>();
        return std::count(v.begin(), v.end(), 0.0);
    };
    if (zeros(read) > zeros(ramp<std::uint16_t>(read->shape()))) throw std::logic_error("read as zeros where the clean volume is not");
    return read->shape();
}

std::vector<Format> valueFormats() {
    return {
        {"plain HDF5 values", false, true, false, writePlainHdf5,
         [](const QString& p) {
             const Value v = FileIO::read_qvd_file(p);
             const Value* oct = v.isDict() ? v.asDict().find(QStringLiteral("oct")) : nullptr;
             return oct && oct->isArray() ? checkedShape(oct->asArray()) : std::nullopt;
         },
         {4, 16, 12},
         kRandomValueVariants},
        {"v7.3 MAT values", false, true, false, writeMat73, [](const QString& p) { return checkedShape(FileIO::read_mat_oct_file(p)); },
         {8, 16, 64}, kRandomValueVariants},
    };
}

class DamagedValues : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DamagedValues, LyingChunkIndexDatatypeOrFilterNeverReadsAsZeros) { fuzz({valueFormats().at(GetParam())}); }

INSTANTIATE_TEST_SUITE_P(EveryFormat, DamagedValues, ::testing::Range<std::size_t>(0, valueFormats().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return testName(valueFormats().at(info.param)); });

}  // namespace
