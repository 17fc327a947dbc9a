/*
 * Checks that FileIO gives back what was written to qvd files, reads curve-set JSON with its
 * structure and key order kept, and refuses unusable input with a message that gives the reason.
 * Most tests put a file in the fixture's scratch directory, read it through FileIO and compare
 * values, keys or error text. Where h5py is installed, Python scripts act as a second HDF5
 * implementation, either writing the input or inspecting the output. Without it the test is
 * skipped at that point, so checks placed before the script still count. The damage test edits the
 * bytes of a good file and recomputes the checksums, so that the reader's layout checks are
 * reached.
 */
#include "fileio_fixture.h"
#include "hdf5_header_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <cstring>

using namespace qorvex;
using fileio_test::ramp;

namespace {

class QvdTest : public fileio_test::ScratchTest {};

// Writes one nested dictionary with each compression setting and compares the result as a whole,
// then compares the key lists on their own, so order is pinned whether or not equality looks at
// it.
TEST_F(QvdTest, ValuesRoundTripWithKeyOrder) {
    ValueDict inner;
    // The inner keys are awkward for HDF5: "/" separates path components in link names, a leading
    // dot resembles the "." that means the current group, and "qorvex_keys" is also the name of
    // the attribute holding the key list.
    inner.insert(QStringLiteral("z/slash"), ramp<std::uint64_t>({3}));
    inner.insert(QStringLiteral("qorvex_keys"), QStringLiteral("a key that looks like ours"));
    // Number, string, null and empty dictionary share no element type, so this list cannot be
    // stored as one plain array, and each item must come back with its own kind.
    inner.insert(QStringLiteral(".dot"), ValueList{Value(1), Value(QStringLiteral("x")), Value(), Value(ValueDict{})});
    ValueDict top;
    // The keys are deliberately not in alphabetical order: a reader that took HDF5's by-name
    // listing would return "a" and "b" first and fail the key comparison.
    top.insert(QStringLiteral("volume"), ramp<std::uint16_t>({1, 30, 20}));
    top.insert(QStringLiteral("mask"), NdArray::fromVector<bool>({3}, {true, false, true}));
    top.insert(QStringLiteral("b"), inner);
    top.insert(QStringLiteral("a"), 2.5);
    top.insert(QStringLiteral("flag"), false);
    top.insert(QStringLiteral("n"), std::int64_t{-7});
    top.insert(QStringLiteral("nothing"), Value());
    for (const char* compression : {"gzip", "none"}) {
        // Both passes use the same path, so the second write also has to replace an existing file
        // completely.
        const QString path = file(QStringLiteral("v.qvd"));
        FileIO::write_qvd_file(path, top, QString::fromLatin1(compression));
        const Value back = FileIO::read_qvd_file(path);
        EXPECT_EQ(back, Value(top)) << compression;
        EXPECT_EQ(back.asDict().keys(), top.keys());
        EXPECT_EQ(back.asDict().at(QStringLiteral("b")).asDict().keys(), inner.keys());
    }
    const QString bare = file(QStringLiteral("bare.qvd"));
    // The top-level value need not be a dictionary: a lone array must come back as an array, not
    // wrapped under some key.
    FileIO::write_qvd_file(bare, ramp<float>({2, 2}));
    EXPECT_EQ(FileIO::read_qvd_file(bare), Value(ramp<float>({2, 2})));
    EXPECT_THROW(FileIO::write_qvd_file(bare, 1.0, QStringLiteral("lzma")), ValueError);
}

TEST_F(QvdTest, CurveSetRoundTripAndLayoutSeenByH5py) {
    // Permute "1,0,2" swaps the first two axes, so the 4 x 50 x 6 volume is viewed as 50 x 4 x 6.
    // A curve therefore has 50 x 6 values, each a position among 4 rows.
    auto set = create_zero_curve(4, 50, 6, QStringLiteral("1,0,2"), QStringLiteral("LeftRight"));
    set->setCurve(QStringLiteral("EZ"), ramp<double>({50, 6}, 0.01));  // within the view's 4 rows
    set->flatten_offset = ramp<double>({50, 6});
    set->flatten_baseline = 3;
    set->extra.insert(QStringLiteral("note"), QStringLiteral("kept"));
    const QString path = file(QStringLiteral("seg.qvd"));
    FileIO::write_curve_qvd_file(path, set, QStringLiteral("gzip"));
    const auto back = FileIO::read_curve_qvd_file(path);
    ASSERT_TRUE(back);
    // The two sets are separate objects behind pointers, so their contents are compared through
    // toValue().
    EXPECT_EQ(back->toValue(), set->toValue());

    // Reads the layout without FileIO, so a mistake shared by the writer and the reader would
    // still show. The helper d accepts both bytes and str, since h5py may return either for stored
    // text.
    const auto out = fileio_test::runPython(QStringLiteral("h5py"), QStringLiteral(
        "import h5py\n"
        "d = lambda x: x.decode() if isinstance(x, bytes) else x\n"
        "f = h5py.File(r'%1', 'r')\n"
        "print(d(f.attrs['qorvex_format']), [d(k) for k in f.attrs['qorvex_keys']][:3], f['curves/EZ'].shape, f['curves/EZ'].compression, d(f.attrs['flip']))")
        .arg(path));
    // Only the h5py half is skipped; the round trip above has already been checked by now.
    if (!out) GTEST_SKIP() << "python3-h5py is not installed";
    EXPECT_EQ(*out, QStringLiteral("qvd ['curves', 'volume_size', 'permute'] (50, 6) gzip LeftRight"));
}

TEST_F(QvdTest, NullCurveSetIsRefusedAndThePreviousFileKept) {
    const QString path = file(QStringLiteral("keep.qvd"));
    FileIO::write_curve_qvd_file(path, create_zero_curve(2, 10, 3));
    try {
        // The null check has to come before the target is replaced. Otherwise a failed save would
        // cost the user the good file already at that path.
        FileIO::write_curve_qvd_file(path, nullptr);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("no curve set to save"));
    }
    EXPECT_TRUE(FileIO::read_curve_qvd_file(path));
    // A valid qvd that holds no curve set gives a null pointer, not an exception, so callers must
    // test the result. The JSON reader differs: it throws ValueError for such content.
    FileIO::write_qvd_file(path, ValueDict{{QStringLiteral("x"), 1}});
    EXPECT_EQ(FileIO::read_curve_qvd_file(path), nullptr);
}

// The file has no qorvex attributes, so the reader must build the dictionary from the HDF5 objects
// alone: groups become dictionaries, datasets become arrays or numbers, and group attributes
// become entries beside them.
TEST_F(QvdTest, ReadsPlainHdf5FilesWrittenByH5py) {
    const QString path = file(QStringLiteral("plain.qvd"));
    const auto out = fileio_test::runPython(QStringLiteral("h5py"), QStringLiteral(
        "import h5py, numpy as np\n"
        "f = h5py.File(r'%1', 'w')\n"
        "f['oct'] = np.arange(24, dtype=np.int16).reshape(2,3,4)\n"
        "g = f.create_group('meta'); g['scale'] = 2.5; g.attrs['name'] = 'eye'\n"
        "f['z'] = np.zeros((2,2), np.complex64)\n"
        "f.close(); print('ok')").arg(path));
    if (!out) GTEST_SKIP() << "python3-h5py is not installed";
    // One unsupported dataset makes the whole read fail, so the caller never gets a dictionary
    // with "z" silently left out.
    EXPECT_THROW(FileIO::read_qvd_file(path), ValueError);  // complex data is refused
    // Deleting "z" from the same file shows that it alone caused the refusal.
    const auto out2 = fileio_test::runPython(QStringLiteral("h5py"), QStringLiteral(
        "import h5py\nf = h5py.File(r'%1', 'a'); del f['z']; f.close(); print('ok')").arg(path));
    ASSERT_TRUE(out2);
    const Value v = FileIO::read_qvd_file(path);
    // In the 2 x 3 x 4 array filled by arange, index {1, 2, 3} is element 1*12 + 2*4 + 3 = 23, the
    // last one, so a wrong axis order or stride would show.
    EXPECT_EQ(v.asDict().at(QStringLiteral("oct")).asArray()->at<std::int16_t>({1, 2, 3}), 23);
    EXPECT_EQ(v.asDict().at(QStringLiteral("meta")).asDict().at(QStringLiteral("scale")), Value(2.5));
    EXPECT_EQ(v.asDict().at(QStringLiteral("meta")).asDict().at(QStringLiteral("name")), Value(QStringLiteral("eye")));
}

// Compressed chunks are decoded by our own reader: chunks of whole rows, tiles
// cut at every edge, no shuffle, byte orders to convert and never-written
// chunks must all give the stored values.
TEST_F(QvdTest, CompressedChunkLayoutsOfH5pyReadWithTheirValues) {
    const QString path = file(QStringLiteral("chunks.qvd"));
    // Seven frames in chunks of 2 need four chunks, the last half outside the array. Tiles of 3 x
    // 4 x 5 give 3 x 3 x 3 chunks, with the last along each axis cut. "wide" is one unshuffled
    // chunk, "swapped" is big-endian, and only the first chunk of "partly" is written. As 65521 is
    // prime and larger than the 693 elements, all values of v differ, so a misplaced element
    // cannot pass unnoticed.
    const auto out = fileio_test::runPython(QStringLiteral("h5py"), QStringLiteral(
        "import h5py, numpy as np\n"
        "v = (np.arange(7*9*11, dtype=np.int64) * 7919 % 65521).astype(np.uint16).reshape(7,9,11)\n"
        "f = h5py.File(r'%1', 'w')\n"
        "f.create_dataset('rows', data=v, chunks=(2,9,11), compression='gzip', shuffle=True)\n"
        "f.create_dataset('tiles', data=v, chunks=(3,4,5), compression='gzip', compression_opts=9, shuffle=True)\n"
        "f.create_dataset('wide', data=v.astype(np.float64), chunks=(7,9,11), compression='gzip')\n"
        "f.create_dataset('swapped', data=v.astype('>i4'), chunks=(2,9,11), compression='gzip', shuffle=True)\n"
        "f.create_dataset('partly', shape=(7,9,11), dtype=np.uint16, chunks=(2,9,11), compression='gzip', fillvalue=5)\n"
        "f['partly'][0:2] = v[0:2]\n"
        "f.close(); print('ok')").arg(path));
    if (!out) GTEST_SKIP() << "python3-h5py is not installed";
    ASSERT_EQ(*out, QStringLiteral("ok"));
    const ValueDict d = FileIO::read_qvd_file(path).asDict();
    // Repeats the script's formula from the row-major index. For f=1, r=0, c=0 the index is 99,
    // and 99 * 7919 % 65521 = 63250.
    auto expected = [](std::int64_t f, std::int64_t r, std::int64_t c) { return ((f * 9 + r) * 11 + c) * 7919 % 65521; };
    for (const char* name : {"rows", "tiles", "wide", "swapped", "partly"}) {
        const auto& a = d.at(QString::fromLatin1(name)).asArray();
        ASSERT_EQ(a->shape(), (Shape{7, 9, 11})) << name;
        // Float64 holds every uint16 and int32 value exactly, so one comparison serves all five
        // datasets whatever their stored type.
        const auto values = a->astype(DType::Float64)->toVector<double>();
        for (std::int64_t f = 0, i = 0; f < 7; ++f)
            for (std::int64_t r = 0; r < 9; ++r)
                for (std::int64_t c = 0; c < 11; ++c, ++i) {
                    // Frames 0 and 1 of "partly" fill exactly its first chunk. Frames 2 to 6 have
                    // no stored chunk and must read as the fill value 5, not as zeros.
                    const bool written = std::string_view(name) != "partly" || f < 2;
                    ASSERT_EQ(values[static_cast<std::size_t>(i)], written ? expected(f, r, c) : 5) << name << " " << f << "," << r << "," << c;
                }
    }
    // Byte order belongs to the file, not to the array: big-endian 4-byte integers arrive as
    // ordinary Int32.
    EXPECT_EQ(d.at(QStringLiteral("swapped")).asArray()->dtype(), DType::Int32);
}

// Arrays of several chunks, the last one cut by the array's end, and data
// that deflate cannot shrink (kept unfiltered): read back by us and by h5py.
TEST_F(QvdTest, ManyChunkArraysRoundTripAndOpenInH5py) {
    const auto big = ramp<std::uint16_t>({2, 1051, 1000}, 3.0);
    std::vector<std::uint8_t> noise(1200 * 1000);
    std::uint32_t x = 12345;
    // The generator relies on unsigned arithmetic wrapping at 2^32. It keeps the top byte because
    // the low bits of such a sequence repeat after short periods, which deflate could exploit. The
    // fixed seed gives the same bytes on every run.
    for (auto& v : noise) v = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    const auto random = NdArray::fromVector<std::uint8_t>({1, 1200, 1000}, noise);
    const QString path = file(QStringLiteral("big.qvd"));
    FileIO::write_qvd_file(path, ValueDict{{QStringLiteral("big"), big}, {QStringLiteral("noise"), random}});
    const ValueDict back = FileIO::read_qvd_file(path).asDict();
    EXPECT_EQ(back.at(QStringLiteral("big")), Value(big));
    EXPECT_EQ(back.at(QStringLiteral("noise")), Value(random));
    // The sums are taken in 64 bits on both sides. A sum cannot notice reordered elements, but the
    // element-wise comparison above covers that. The last number printed shows that a chunk of
    // "big" spans one frame.
    const auto out = fileio_test::runPython(QStringLiteral("h5py"), QStringLiteral(
        "import h5py, numpy as np\n"
        "f = h5py.File(r'%1', 'r')\n"
        "print(int(f['big'][()].astype(np.int64).sum()), int(f['noise'][()].astype(np.int64).sum()), f['big'].chunks[0])").arg(path));
    if (!out) GTEST_SKIP() << "python3-h5py is not installed";
    std::int64_t bigSum = 0, noiseSum = 0;
    for (auto v : big->toVector<std::int64_t>()) bigSum += v;
    for (auto v : noise) noiseSum += v;
    EXPECT_EQ(*out, QStringLiteral("%1 %2 1").arg(bigSum).arg(noiseSum));
}

// A qvd whose superblock or key lists are damaged (checksums made right, as
// a tool that writes a lie would) is refused naming the damage, never read
// as a plain HDF5 file with parts missing or as an empty volume.
TEST_F(QvdTest, DamagedLayoutIsRefusedNotReadAsWhatRemains) {
    const ValueDict content{{QStringLiteral("curves"), ValueDict{{QStringLiteral("ILM"), ramp<double>({3, 4})}}},
                            {QStringLiteral("oct"), ramp<std::uint16_t>({6, 5, 4})}};
    const QString clean = file(QStringLiteral("clean.qvd"));
    FileIO::write_qvd_file(clean, content);
    // Confirms that the undamaged file reads well, so the refusals below can only come from the
    // edits.
    ASSERT_EQ(FileIO::read_qvd_file(clean).asDict().keys(), content.keys());
    const QByteArray bytes = fileio_test::bytesOf(clean);
    ASSERT_EQ(bytes.mid(0, 8), QByteArray("\x89HDF\r\n\x1a\n", 8));
    ASSERT_GE(bytes[8], 2);  // a superblock with a checksum
    // The root group's object header: the one that says it is a qvd.
    qsizetype root = -1;
    // The root's header is found by its format attribute instead of an assumed offset, and its
    // position later tells root attributes from those of other objects.
    for (const auto& m : hdf5_bytes::messages(bytes))
        if (m.type == hdf5_bytes::Attribute && bytes.mid(m.data, m.size).contains("qorvex_format")) root = m.header;
    ASSERT_GE(root, 0);
    // The attribute named `name` of the object header at `header` (any
    // but the root's when `header` is negative) renamed.
    auto renamed = [&](QByteArray b, const char* name, qsizetype header) {
        // Works on its own copy of the bytes, so calls can be nested and the clean content stays
        // unchanged. Counts the renamed attributes for the check at the end.
        int done = 0;
        for (const auto& m : hdf5_bytes::messages(b)) {
            if (m.type != hdf5_bytes::Attribute || (header >= 0 ? m.header != header : m.header == root)) continue;
            // The search runs to the end of the file, so a hit may lie in a later message; the
            // bounds test below discards it.
            const qsizetype at = b.indexOf(name, m.data);
            if (at < 0 || at >= m.data + m.size) continue;
            // Overwriting the last letter turns "qorvex_keys" into "qorvex_keyZ". The length stays
            // the same, so no offset or size in the file moves, and the messages still to be
            // visited remain valid.
            b[at + qsizetype(std::strlen(name)) - 1] = 'Z';
            // Without a new checksum the header would be rejected as corrupt before the reader
            // could notice the absent key list.
            hdf5_bytes::resum(b, m);
            ++done;
        }
        // If nothing matched, the case would be testing an undamaged file.
        EXPECT_GT(done, 0) << name;
        return b;
    };
    QByteArray lengths = bytes;
    // Byte 10 follows the 8-byte signature, the version and the size of addresses. With 8-byte
    // addresses the superblock has 12 such leading bytes and four addresses, 12 + 32 = 44, and
    // then its checksum. The sum must be taken after this change.
    lengths[10] = 2;  // size of lengths
    const std::uint32_t sum = hdf5_bytes::checksum(reinterpret_cast<const std::uint8_t*>(lengths.constData()), 44);
    std::memcpy(lengths.data() + 44, &sum, 4);
    // Each message is specific to its damage, so a refusal for some other reason fails the case.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"size of lengths 2", lengths, "its superblock declares 8-byte addresses and 2-byte lengths"},
        {"the root's key list renamed", renamed(bytes, "qorvex_keys", root), "the root group has lost its key list"},
        {"the curves' key and kind lists renamed", renamed(renamed(bytes, "qorvex_keys", -1), "qorvex_kinds", -1),
         "'curves' has lost its key list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("damaged.qvd"));
        fileio_test::writeBytes(path, c.bytes);
        try {
            const Value v = FileIO::read_qvd_file(path);
            ADD_FAILURE() << "read with the keys " << (v.isDict() ? v.asDict().keys().join(QLatin1Char(',')).toStdString() : "none");
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.message))) << e.what();
            // The message must also name the file, so that a user who opens several can tell which
            // one is damaged.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
        }
    }
}

class JsonTest : public fileio_test::ScratchTest {
protected:
    // Stores the text as c.json, replacing that of an earlier call, and returns the path. The
    // QFile closes when the function returns, so the content is flushed before a reader opens it.
    QString write(const QByteArray& text) {
        const QString path = file(QStringLiteral("c.json"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
};

TEST_F(JsonTest, ReadsTheDocumentedLayoutInKeyOrder) {
    // RPEBM stands before ILM, against alphabetical order, to show that curves keep the order of
    // the document. "doctor" is no field of a curve set, so it must land in extra.
    const auto set = FileIO::read_curve_json_file(write(R"({
        "volume_size": [2, 40, 3], "permute": "0,1,2", "flip": "None",
        "curves": {"RPEBM": [[30, 31, 32], [33, null, 35]], "ILM": [[1, 2, 3], [4, 5, 6]]},
        "flatten_offset": 0, "flatten_baseline": -1, "doctor": "x"})"));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->curves.size(), 2u);
    EXPECT_EQ(set->curves[0].first, QStringLiteral("RPEBM"));
    // A null inside a curve becomes NaN and the curve stays an array. NaN is not equal even to
    // itself, hence isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(set->curves[0].second->at<double>({1, 1})));
    EXPECT_EQ(set->curves[1].second->at<double>({1, 2}), 6.0);
    EXPECT_EQ(set->volume_size, (VolumeSize{2, 40, 3}));
    EXPECT_EQ(set->flatten_baseline, -1);
    EXPECT_EQ(set->extra.value(QStringLiteral("doctor")), Value(QStringLiteral("x")));
}

// Content that is no curve set is refused with the reason; so is text that
// is not JSON.
TEST_F(JsonTest, UnusableContentAndBrokenTextAreErrorsGivingTheReason) {
    // Rows of unequal length stay lists, which is why the first curve is reported as not an array.
    // A "volume_size" with two entries, as a dictionary or made of booleans is refused as well;
    // true does not pass for 1.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {R"({"curves": {"ILM": [[1, 2], [3]]}})", "curve 'ILM' is not an array"},
        {R"([1, 2, 3])", "not a dictionary"},
        {R"({"curves": {"ILM": [[1, 2], [3, 4]]}, "volume_size": [5, 40]})", "unusable \"volume_size\""},
        {R"({"curves": {"ILM": [[1, 2], [3, 4]]}, "volume_size": {"0": 5}})", "unusable \"volume_size\""},
        {R"({"curves": {"ILM": [[1, 2], [3, 4]]}, "volume_size": [true, true, true]})", "unusable \"volume_size\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            FileIO::read_curve_json_file(write(c.text));
            ADD_FAILURE() << "read as a curve set";
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("holds no usable curve set: ") + QString::fromUtf8(c.reason))) << e.what();
        }
    }
    // Text that ends too early is a ValueError, while a file that cannot be opened is a HostError,
    // so callers can tell bad content from a missing file.
    EXPECT_THROW(FileIO::read_curve_json_file(write(R"({"curves": )")), ValueError);
    EXPECT_THROW(FileIO::read_curve_json_file(file(QStringLiteral("missing.json"))), HostError);
}

// Lists of numbers nested two levels or more and rectangular become arrays;
// anything else keeps its items as they were written, integers exactly; a
// repeated key keeps its place and takes the last value.
TEST_F(JsonTest, ExtraValuesKeepTheirStructure) {
    auto grid = [](Shape shape, std::vector<double> values) { return Value(NdArray::fromVector<double>(std::move(shape), values)); };
    const std::int64_t big = 9007199254740993;  // 2^53 + 1: no double holds it
    // The rule applies at each level separately. In [[[1, 2]], [3]] the whole is not rectangular,
    // but its first item is and becomes a 1 x 2 array. One fraction is no obstacle, since arrays
    // hold doubles, whereas empty lists stay lists.
    const struct {
        const char* text;
        Value read;
    } cases[] = {
        {"[[1, 2], [3, 4.5]]", grid({2, 2}, {1, 2, 3, 4.5})},
        {"[[[1, 2]], [[3, 4]], [[5, 6]]]", grid({3, 1, 2}, {1, 2, 3, 4, 5, 6})},
        {"[[1, 2], [3, 4, 5]]", ValueList{ValueList{1, 2}, ValueList{3, 4, 5}}},
        {"[[1, 2], [3, \"x\"]]", ValueList{ValueList{1, 2}, ValueList{3, "x"}}},
        {"[[[1, 2]], [3]]", ValueList{grid({1, 2}, {1, 2}), ValueList{3}}},
        {"[[9007199254740993, 1], [2]]", ValueList{ValueList{big, 1}, ValueList{2}}},
        {"[null, 2.5, 9007199254740993, true]", ValueList{Value(), 2.5, big, true}},
        {"[1, [2]]", ValueList{1, ValueList{2}}},
        {"[[], []]", ValueList{ValueList{}, ValueList{}}},
        {"[\"s\", [[1], [2]]]", ValueList{"s", grid({2, 1}, {1, 2})}},
        {"{\"a\": 1, \"b\": [], \"a\": {\"c\": null}}", ValueDict{{"a", ValueDict{{"c", Value()}}}, {"b", ValueList{}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Wraps the value in a minimal curve set under the unknown key "x", which the reader
        // passes through to extra.
        const auto set = FileIO::read_curve_json_file(write(QByteArray(R"({"curves": {"ILM": [[1]]}, "x": )") + c.text + "}"));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->extra.value(QStringLiteral("x")), c.read);
    }
}

// A flat document of 300,000 keys is read key by key (the time a million
// take is measured in bench_json_read); past 2^20 keys, or 2^20
// dictionaries in a list, it is refused as it is parsed.
TEST_F(JsonTest, LargeFlatDocumentsAreReadOrRefused) {
    // Builds a valid curve set followed by keys k0, k1 and so on, each with its number modulo 7 as
    // value: two keys add "k0":0 and "k1":1.
    auto flat = [](int keys) {
        QByteArray text = R"({"curves": {"ILM": [[1, 2]]})";
        for (int k = 0; k < keys; ++k) text += ",\"k" + QByteArray::number(k) + "\":" + QByteArray::number(k % 7);
        return text + "}";
    };
    const auto set = FileIO::read_curve_json_file(write(flat(300000)));
    ASSERT_TRUE(set);
    // "curves" is taken as a field, so extra holds just the generated keys, and position 123456
    // must be k123456.
    ASSERT_EQ(set->extra.size(), 300000);
    EXPECT_EQ(set->extra.keyAt(123456), QStringLiteral("k123456"));
    EXPECT_EQ(set->extra.value(QStringLiteral("k299999")), Value(299999 % 7));
    // The limit is 2^20 = 1,048,576, so 1.1 million exceeds it. The second text is a list and no
    // curve set anyway; expecting the size message shows that the limit strikes before the content
    // is judged. Its final {} avoids a trailing comma.
    const struct {
        const char* what;
        QByteArray text;
        const char* says;
    } refused[] = {
        {"1.1 million keys", flat(1100000), "too many entries"},
        {"1.1 million empty dictionaries in a list", "[" + QByteArray("{},").repeated(1100000) + "{}]", "too many lists and dictionaries"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const QString path = write(c.text);
        try {
            FileIO::read_curve_json_file(path);
            ADD_FAILURE() << "read";
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.says))) << e.what();
        }
    }
}

TEST(VendorReaders, NameTheExtensionAndTheWayOut) {
    // The list only compiles while all four readers share one signature.
    for (const auto& read : {&FileIO::read_foct_file, &FileIO::read_ioct_file, &FileIO::read_ssada_file, &FileIO::read_octa_file}) {
        try {
            // The path is in capitals but the message must show ".foct", so the extension is
            // reported in lower case. The advice about a custom loader must be there too, as it
            // tells the user how to go on.
            read(QStringLiteral("/data/eye.FOCT"), {});
            FAIL() << "no error";
        } catch (const HostError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("\".foct\""))) << e.what();
            EXPECT_TRUE(e.message().contains(QStringLiteral("custom loader"))) << e.what();
        }
    }
    // Unlike the four readers above, this one reports that it has no curves by returning null, so
    // callers have to check for it.
    EXPECT_EQ(FileIO::read_curve_dicom_file(QStringLiteral("/data/x.dcm")), nullptr);
}

}  // namespace
