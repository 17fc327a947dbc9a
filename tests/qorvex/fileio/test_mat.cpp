/*
 * Checks that MAT files keep values, curve sets and volumes intact across a write and a read, in
 * both directions between FileIO and other writers and readers. Some tests write with FileIO and
 * read back with FileIO or scipy; others build the file with matio, scipy or h5py and read it with
 * FileIO. Expected elements are mostly computed from their index, so a swapped axis or a misplaced
 * block shows as a wrong number. Files are created in the fixture's scratch directory through
 * file() or m_dir, and the tests needing Python skip themselves when the module is not installed.
 */
#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <algorithm>
#include <mutex>

#include <matio.h>

using namespace qorvex;
using fileio_test::ramp;

namespace {

class MatTest : public fileio_test::ScratchTest {};

// A curve set with the optional parts filled in as well, an offset map and a baseline, so that
// losing either on the way through a file shows. The curves and the offset are (3, 5): the first
// and last extents of the (3, 40, 5) volume.
CurveSetPtr flattenedSet() {
    auto set = create_zero_curve(3, 40, 5, QStringLiteral("0,1,2"), QStringLiteral("None"));
    set->setCurve(QStringLiteral("ILM"), ramp<double>({3, 5}, 0.5, 2.0));
    set->flatten_offset = ramp<double>({3, 5}, 1.0, -3.0);
    set->flatten_baseline = 17;
    return set;
}

// Compares two sets field by field, curves in order. The ASSERT lines leave only this helper, not
// the calling test, so a test goes on after a mismatch; they stop here before an index or pointer
// that would not be valid.
void expectSameSet(const CurveSet& a, const CurveSet& b) {
    ASSERT_EQ(a.curves.size(), b.curves.size());
    for (std::size_t i = 0; i < a.curves.size(); ++i) {
        EXPECT_EQ(a.curves[i].first, b.curves[i].first);
        EXPECT_TRUE(arraysEqual(*a.curves[i].second, *b.curves[i].second)) << a.curves[i].first.toStdString();
    }
    EXPECT_EQ(a.volume_size, b.volume_size);
    EXPECT_EQ(a.permute, b.permute);
    EXPECT_EQ(a.flip, b.flip);
    // Compares only whether each offset is present. Once this holds, checking a's pointer is
    // enough before dereferencing both.
    ASSERT_EQ(!a.flatten_offset, !b.flatten_offset);
    if (a.flatten_offset) {
        EXPECT_TRUE(arraysEqual(*a.flatten_offset, *b.flatten_offset));
    }
    EXPECT_EQ(a.flatten_baseline, b.flatten_baseline);
}

TEST_F(MatTest, ValuesRoundTripWithShapesAsMatlabShowsThem) {
    ValueDict nested;
    // Inserted out of alphabetical order on purpose for the key check below: a reader that sorted
    // the fields would return alpha first.
    nested.insert(QStringLiteral("zeta"), 1.5);
    nested.insert(QStringLiteral("alpha"), QStringLiteral("text ü"));
    nested.insert(QStringLiteral("cube"), ramp<std::int16_t>({2, 3, 4}, 1.0, -5.0));
    ValueDict vars;
    vars.insert(QStringLiteral("vol"), ramp<std::uint16_t>({4, 6, 5}));
    // Leading extent 1: the array must come back as (1, 7, 3), not squeezed to (7, 3).
    vars.insert(QStringLiteral("one_frame"), ramp<float>({1, 7, 3}, 0.25));
    vars.insert(QStringLiteral("nd"), ramp<double>({2, 3, 2, 2}));
    vars.insert(QStringLiteral("mask"), NdArray::fromVector<bool>({2, 2}, {true, false, false, true}));
    vars.insert(QStringLiteral("s"), nested);
    // A list goes through a MATLAB cell array; the inner list makes a cell within a cell.
    vars.insert(QStringLiteral("c"), ValueList{Value(QStringLiteral("a")), Value(2.5), Value(ValueList{Value(QStringLiteral("in"))})});
    vars.insert(QStringLiteral("n"), std::int64_t{42});
    vars.insert(QStringLiteral("flag"), true);
    const QString path = file(QStringLiteral("vals.mat"));
    FileIO::write_mat_file(path, vars);

    const ValueDict back = FileIO::read_mat_file(path);
    // The key lists are compared in order, so the variables must come back in the order they were
    // written.
    EXPECT_EQ(back.keys(), vars.keys());
    for (const char* k : {"vol", "one_frame", "nd", "mask"}) {
        const auto& want = vars.at(QString::fromLatin1(k)).asArray();
        const auto& got = back.at(QString::fromLatin1(k)).asArray();
        ASSERT_TRUE(got) << k;
        // Shape and element type are checked apart from the contents, so a failure tells which of
        // them was lost.
        EXPECT_EQ(got->shape(), want->shape()) << k;
        EXPECT_EQ(got->dtype(), want->dtype()) << k;
        EXPECT_TRUE(arraysEqual(*got, *want)) << k;
    }
    EXPECT_EQ(back.at(QStringLiteral("s")), Value(nested));
    EXPECT_EQ(back.at(QStringLiteral("s")).asDict().keys(), nested.keys());
    EXPECT_EQ(back.at(QStringLiteral("c")), vars.at(QStringLiteral("c")));
    // The integer must return as an integer and the flag below as a boolean, though MATLAB has no
    // scalars apart from 1x1 arrays.
    EXPECT_EQ(back.at(QStringLiteral("n")), Value(std::int64_t{42}));
    EXPECT_EQ(back.at(QStringLiteral("flag")), Value(true));

    // A name the file lacks is left out without an error. The result follows the request, not the
    // file: s was written before n, yet n comes first here.
    const ValueDict some = FileIO::read_mat_file(path, QStringList{QStringLiteral("n"), QStringLiteral("absent"), QStringLiteral("s")});
    EXPECT_EQ(some.keys(), (QStringList{QStringLiteral("n"), QStringLiteral("s")}));
}

TEST_F(MatTest, SavedCurveSetReadsBackThroughTheCurveVariable) {
    const auto set = flattenedSet();
    const QString path = file(QStringLiteral("seg.mat"));
    FileIO::write_mat_file(path, ValueDict{{QStringLiteral("curve"), set->toValue()}});
    // "volume_size" is asked for but is no variable of its own in this file, so it is simply not
    // returned; the size travels inside "curve".
    const ValueDict vars = FileIO::read_mat_file(path, QStringList{QStringLiteral("curve"), QStringLiteral("volume_size")});
    ASSERT_TRUE(vars.contains(QStringLiteral("curve")));
    QString why;
    // Rebuilds the set from the plain value; on failure the result is null and the reason in `why`
    // goes into the test's output.
    const auto back = validate_curve(vars.at(QStringLiteral("curve")), &why);
    ASSERT_TRUE(back) << why.toStdString();
    expectSameSet(*set, *back);
    // The one-step reader must give the same set as reading the variable and validating it by
    // hand.
    const auto viaCurveReader = FileIO::read_curve_mat_file(path);
    ASSERT_TRUE(viaCurveReader);
    expectSameSet(*set, *viaCurveReader);
}

TEST_F(MatTest, CurveSetAsSeparateVariables) {
    const auto set = create_zero_curve(2, 30, 4);
    ValueDict vars;
    // No "curve" variable here: each layer is a top-level variable beside the metadata.
    vars.insert(QStringLiteral("ILM"), ramp<double>({2, 4}));
    vars.insert(QStringLiteral("RPEBM"), ramp<double>({2, 4}, 1.0, 10.0));
    vars.insert(QStringLiteral("volume_size"), ValueList{2, 30, 4});
    vars.insert(QStringLiteral("permute"), QStringLiteral("0,1,2"));
    const QString path = file(QStringLiteral("sep.mat"));
    FileIO::write_mat_file(path, vars);
    const auto back = FileIO::read_curve_mat_file(path);
    ASSERT_TRUE(back);
    // Exactly two: volume_size and permute must be taken as metadata and not counted as curves.
    ASSERT_EQ(back->curves.size(), 2u);
    EXPECT_EQ(back->curves[1].first, QStringLiteral("RPEBM"));
    EXPECT_EQ(back->volume_size, (VolumeSize{2, 30, 4}));

    // A file with nothing but a number holds no curve set, which is an error rather than a null
    // result.
    const QString none = file(QStringLiteral("none.mat"));
    FileIO::write_mat_file(none, ValueDict{{QStringLiteral("x"), 1.0}});
    EXPECT_THROW(FileIO::read_curve_mat_file(none), ValueError);
}

TEST_F(MatTest, VolumeReadersPickTheirCandidates) {
    const QString path = file(QStringLiteral("vols.mat"));
    ValueDict vars;
    // Both volumes have the same shape, so shape alone cannot tell the readers which one is
    // theirs.
    vars.insert(QStringLiteral("imageMat"), ramp<std::uint8_t>({2, 3, 4}));
    vars.insert(QStringLiteral("octaMat"), ramp<float>({2, 3, 4}, 0.5));
    FileIO::write_mat_file(path, vars);
    EXPECT_TRUE(arraysEqual(*FileIO::read_mat_oct_file(path), *vars.at(QStringLiteral("imageMat")).asArray()));
    EXPECT_TRUE(arraysEqual(*FileIO::read_mat_octa_file(path), *vars.at(QStringLiteral("octaMat")).asArray()));

    // With no familiar variable name, the OCT reader still finds the one three-dimensional array
    // and passes over the number.
    const QString only = file(QStringLiteral("only.mat"));
    FileIO::write_mat_file(only, ValueDict{{QStringLiteral("something"), ramp<std::uint16_t>({3, 3, 3})}, {QStringLiteral("x"), 1.0}});
    EXPECT_EQ(FileIO::read_mat_oct_file(only)->shape(), (Shape{3, 3, 3}));
    // A two-dimensional "oct" is no volume. The OCT reader throws, while the OCTA reader reports
    // that it found none by returning null, so its callers must check the pointer.
    const QString flat = file(QStringLiteral("flat.mat"));
    FileIO::write_mat_file(flat, ValueDict{{QStringLiteral("oct"), ramp<std::uint16_t>({3, 3})}});
    EXPECT_THROW(FileIO::read_mat_oct_file(flat), ValueError);
    EXPECT_EQ(FileIO::read_mat_octa_file(flat), nullptr);
}

TEST_F(MatTest, WriterRefusesANullCurveSetAndKeepsThePreviousFile) {
    const QString path = file(QStringLiteral("keep.mat"));
    FileIO::write_mat_file(path, ValueDict{{QStringLiteral("curve"), flattenedSet()->toValue()}});
    // Caught by hand because the message matters too; EXPECT_THROW would check only the type.
    try {
        FileIO::write_mat_file(path, ValueDict{{QStringLiteral("curve"), Value()}});
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("no curve set to save"));
    }
    // A space is not allowed in a MATLAB variable name.
    EXPECT_THROW(FileIO::write_mat_file(path, ValueDict{{QStringLiteral("bad name"), 1.0}}), ValueError);
    // The file from the first write must still hold its curve set after both refused writes, so a
    // refusal may not truncate or replace it.
    EXPECT_TRUE(FileIO::read_curve_mat_file(path));
}

TEST_F(MatTest, ReadsVersion73FilesWrittenByMatio) {
    const QString path = file(QStringLiteral("v73.mat"));
    {
        mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
        ASSERT_NE(mat, nullptr);
        // MATLAB shape (2, 3, 4): column-major values 0..23.
        std::vector<std::uint16_t> data(24);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(i);
        std::size_t dims[3] = {2, 3, 4};
        // With option 0 matio copies the data, so the local buffers here need to live only until
        // the call returns.
        matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, data.data(), 0);
        ASSERT_EQ(Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE), 0);
        Mat_VarFree(v);
        const char* fields[] = {"permute", "size", nullptr};
        std::size_t one[2] = {1, 1};
        matvar_t* s = Mat_VarCreateStruct2("info", 2, one, fields);
        const char text[] = "1,0,2";
        // Five characters without the terminating NUL, which must not become part of the text.
        std::size_t tdims[2] = {1, 5};
        // The structure takes over the field variables, so freeing `s` further down frees them
        // too.
        Mat_VarSetStructFieldByName(s, "permute", 0, Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UINT8, 2, tdims, const_cast<char*>(text), 0));
        double sz = 7;
        Mat_VarSetStructFieldByName(s, "size", 0, Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &sz, 0));
        ASSERT_EQ(Mat_VarWrite(mat, s, MAT_COMPRESSION_NONE), 0);
        Mat_VarFree(s);
        // Closing finishes the HDF5 file; it has to happen before FileIO opens the path.
        Mat_Close(mat);
    }
    const ValueDict vars = FileIO::read_mat_file(path);
    const auto& oct = vars.at(QStringLiteral("oct")).asArray();
    ASSERT_TRUE(oct);
    EXPECT_EQ(oct->shape(), (Shape{2, 3, 4}));
    // Extents (2, 3, 4) give column-major strides 1, 2 and 6, so this is element 23, the last one.
    EXPECT_EQ(oct->at<std::uint16_t>({1, 2, 3}), 1 + 2 * 2 + 3 * 6);
    // A 1x1 structure reads as a dictionary, not as a list holding one, and its 1x1 number as a
    // plain scalar.
    EXPECT_EQ(vars.at(QStringLiteral("info")).asDict().at(QStringLiteral("permute")), Value(QStringLiteral("1,0,2")));
    EXPECT_EQ(vars.at(QStringLiteral("info")).asDict().at(QStringLiteral("size")), Value(7.0));
    EXPECT_EQ(FileIO::read_mat_oct_file(path)->shape(), (Shape{2, 3, 4}));
}

// Each element holds its own column-major index, so that a block tells where
// it lies. Stored as is, the volume is read in blocks of planes cut to rows,
// from several threads; compressed, in chunks of whole planes.
TEST_F(MatTest, Version73VolumesAreHandedOverInBlocksAsTheyAreRead) {
    std::size_t dims[3] = {256, 64, 40};
    const std::int64_t d0 = 256, d1 = 64, d2 = 40;
    // 256 * 64 * 40 is 655360 elements, more than 16 bits can number, hence 32-bit values.
    std::vector<std::uint32_t> data(dims[0] * dims[1] * dims[2]);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint32_t>(i);
    for (const matio_compression compression : {MAT_COMPRESSION_NONE, MAT_COMPRESSION_ZLIB}) {
        const QString path = file(QStringLiteral("blocks%1.mat").arg(static_cast<int>(compression)));
        {
            mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
            ASSERT_NE(mat, nullptr);
            matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT32, MAT_T_UINT32, 3, dims, data.data(), 0);
            ASSERT_EQ(Mat_VarWrite(mat, v, compression), 0);
            Mat_VarFree(v);
            Mat_Close(mat);
        }
        // The callback can run on several threads at once; this guards the counters and the list
        // of mismatches, which are judged after the read has returned.
        std::mutex handing;
        std::vector<int> handedTimes(static_cast<std::size_t>(d1 * d2));  // per (row, plane)
        std::vector<std::string> wrong;
        std::size_t blocks = 0;
        const ArrayPtr volume = FileIO::read_mat_oct_file(path, {}, [&](const NdArray& block, std::int64_t firstRow) {
            const std::lock_guard lock(handing);
            ++blocks;
            // Data stored as is comes in blocks (planes, rows, d0) as read;
            // compressed data in views (d0, rows, planes) on the result.
            const bool asRead = compression == MAT_COMPRESSION_NONE;
            // Hides the two axis orders, so the checks below can speak of element i, row r and
            // plane p in both cases.
            const auto element = [&](std::int64_t i, std::int64_t r, std::int64_t p) {
                return asRead ? block.at<std::uint32_t>({p, r, i}) : block.at<std::uint32_t>({i, r, p});
            };
            // The first element's value gives the block's place. A block starting at row 16 of
            // plane 3 begins with 256 * (16 + 64 * 3) = 53248: divided by 16384 that is plane 3,
            // and 53248 / 256 = 208, modulo 64, is row 16.
            const std::uint32_t first = element(0, 0, 0);
            const std::int64_t firstPlane = first / (d0 * d1);
            const std::int64_t planes = block.dim(asRead ? 0 : 2);
            // A block must also begin at element 0 of a row and span the full first extent; rows
            // are never split.
            if (first % d0 != 0 || (first / d0) % d1 != firstRow || block.dim(asRead ? 2 : 0) != d0) wrong.push_back("misplaced block");
            for (std::int64_t p = 0; p < planes; ++p)
                for (std::int64_t r = 0; r < block.dim(1); ++r) {
                    // Row 16 of plane 3 counts in slot 16 * 40 + 3 = 643.
                    ++handedTimes[static_cast<std::size_t>((firstRow + r) * d2 + firstPlane + p)];
                    // The step from plane to plane is the volume's d1 rows, even when the block
                    // holds fewer, since values number the whole volume.
                    for (std::int64_t i = 0; i < d0; ++i)
                        if (element(i, r, p) != first + static_cast<std::uint32_t>((p * d1 + r) * d0 + i)) wrong.push_back("wrong element");
                }
        });
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->shape(), (Shape{d0, d1, d2}));
        EXPECT_EQ(volume->at<std::uint32_t>({3, 5, 7}), static_cast<std::uint32_t>(3 + d0 * (5 + d1 * 7)));
        // The message is evaluated only on failure, so front() is not called on an empty list.
        EXPECT_TRUE(wrong.empty()) << wrong.front();
        // A slot left at 0 was never handed over, one above 1 was handed over twice; all 2560 must
        // be exactly 1.
        EXPECT_EQ(std::count(handedTimes.begin(), handedTimes.end(), 1), d1 * d2) << "every row of every plane once";
        if (compression == MAT_COMPRESSION_NONE) {
            EXPECT_GT(blocks, 1u);
        }

        // What the callback throws ends the read.
        const auto fails = [](const NdArray&, std::int64_t) { throw ValueError(QStringLiteral("no room for a block")); };
        // The exception must reach the caller with its own type, even where blocks are handed over
        // from other threads.
        EXPECT_THROW(FileIO::read_mat_oct_file(path, {}, fails), ValueError);

        // A file cut short in its data is refused, whichever way it is read.
        QFile cut(path);
        // Cuts the file in place, so this has to stay the last use of it in the loop.
        ASSERT_TRUE(cut.resize(cut.size() - 4096));
        EXPECT_THROW(FileIO::read_mat_oct_file(path), HostError);
    }
}

TEST_F(MatTest, ScipyWrittenFilesReadAsMatlabShowsThem) {
    const QString path = file(QStringLiteral("sp.mat"));
    const auto out = fileio_test::runPython(QStringLiteral("scipy.io"), QStringLiteral(
        "import numpy as np, scipy.io\n"
        "vol = np.arange(2*3*4, dtype=np.float32).reshape(2,3,4)\n"
        "cells = np.empty((1,2), dtype=object); cells[0,0] = 'ab'; cells[0,1] = np.array([[1.0, 2.0]])\n"
        "scipy.io.savemat(r'%1', {'vol': vol, 's': {'b': 3.0, 'a': 'hi'}, 'cells': cells, 'one': 5.0, 'nd': np.ones((2,2,2,2), np.int32)})\n"
        "print('ok')").arg(path));
    if (!out) GTEST_SKIP() << "python3-scipy is not installed";
    // The script prints this as its last step, so one that failed halfway does not pass for a
    // written file.
    ASSERT_EQ(*out, QStringLiteral("ok"));
    const ValueDict vars = FileIO::read_mat_file(path);
    const auto& vol = vars.at(QStringLiteral("vol")).asArray();
    EXPECT_EQ(vol->shape(), (Shape{2, 3, 4}));
    EXPECT_EQ(vol->dtype(), DType::Float32);
    // NumPy counts row by row: 1 * 12 + 2 * 4 + 3 = 23. The same index must find the same value
    // although the file stores columns first.
    EXPECT_EQ(vol->at<float>({1, 2, 3}), 23.0f);
    EXPECT_EQ(vars.at(QStringLiteral("s")).asDict().keys(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(vars.at(QStringLiteral("s")).asDict().at(QStringLiteral("a")), Value(QStringLiteral("hi")));
    const auto& cells = vars.at(QStringLiteral("cells")).asList();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0], Value(QStringLiteral("ab")));
    // Only 1x1 numbers collapse to a scalar, as "one" does below; a 1x2 row stays an array.
    EXPECT_EQ(cells[1].asArray()->shape(), (Shape{1, 2}));
    EXPECT_EQ(vars.at(QStringLiteral("one")), Value(5.0));
    EXPECT_EQ(vars.at(QStringLiteral("nd")).asArray()->shape(), (Shape{2, 2, 2, 2}));
}

TEST_F(MatTest, OurCurveFileLoadsInScipy) {
    const QString path = file(QStringLiteral("ours.mat"));
    FileIO::write_mat_file(path, ValueDict{{QStringLiteral("curve"), flattenedSet()->toValue()}});
    // scipy loads a structure as a 1x1 array of records, hence the [0,0] at each level.
    const auto out = fileio_test::runPython(QStringLiteral("scipy.io"), QStringLiteral(
        "import scipy.io\n"
        "c = scipy.io.loadmat(r'%1')['curve'][0,0]\n"
        "cv = c['curves'][0,0]\n"
        "print(','.join(cv.dtype.names[:2]), cv['ILM'].shape, c['permute'][0], c['flip'][0], c['flatten_offset'].shape, float(cv['ILM'][2,4]))")
        .arg(path));
    if (!out) GTEST_SKIP() << "python3-scipy is not installed";
    // The expected number comes from the set itself. One decimal matches how Python prints a float
    // such as 9.0, so ramp values needing more decimals would break the comparison.
    const double ilm = flattenedSet()->curve(QStringLiteral("ILM"))->at<double>({2, 4});
    EXPECT_EQ(*out, QStringLiteral("PVD,ILM (3, 5) 0,1,2 None (3, 5) %1").arg(ilm, 0, 'f', 1));
}

// v7.3 files written by h5py rather than MATLAB: the MATLAB_class attribute
// is a variable-length string (a Python str) or a fixed-size string padded
// with NULs (a NumPy bytes value). Both must read the same.
TEST_F(MatTest, Version73FilesWrittenByH5pyWithEitherClassString) {
    const QString dir = m_dir.path();
    // Writes fixed.mat and vlen.mat. h5py leaves a 512-byte user block at the front; once the file
    // is closed, its first 128 bytes receive the MAT header: 116 of text, 8 zeros, then version
    // and byte-order mark.
    const auto out = fileio_test::runPython(QStringLiteral("h5py"), QStringLiteral(
        "import numpy as np, h5py\n"
        "header = b'MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  1 00:00:00 2024 HDF5 schema 1.00 .'\n"
        "for kind in ('fixed', 'vlen'):\n"
        "    p = r'%1/' + kind + '.mat'\n"
        "    cls = (lambda c: np.bytes_(c.encode())) if kind == 'fixed' else (lambda c: c)\n"
        "    with h5py.File(p, 'w', userblock_size=512) as f:\n"
        "        vol = (np.arange(5 * 4 * 3) * 3).astype('uint16').reshape(5, 4, 3)\n"  // MATLAB (3, 4, 5)
        "        f.create_dataset('oct', data=vol, chunks=(2, 4, 3), compression='gzip').attrs['MATLAB_class'] = cls('uint16')\n"
        "        f.create_dataset('m', data=np.arange(6.0).reshape(2, 3) / 4).attrs['MATLAB_class'] = cls('double')\n"
        "        f.create_dataset('s', data=np.array([[2.5]], 'float32')).attrs['MATLAB_class'] = cls('single')\n"
        "        f.create_dataset('b', data=np.array([[1, 0, 1]], 'uint8')).attrs['MATLAB_class'] = cls('logical')\n"
        "        f.create_dataset('i8', data=np.array([[-3], [7]], 'int8')).attrs['MATLAB_class'] = cls('int8')\n"
        "    with open(p, 'r+b') as fh: fh.write(header.ljust(116, b' ') + bytes(8) + b'\\x00\\x02IM')\n"
        "print('ok')").arg(dir));
    if (!out) GTEST_SKIP() << "python3-h5py is not installed";
    ASSERT_EQ(*out, QStringLiteral("ok"));
    for (const char* kind : {"fixed", "vlen"}) {
        SCOPED_TRACE(kind);
        const QString path = dir + QStringLiteral("/%1.mat").arg(QString::fromLatin1(kind));
        const auto oct = FileIO::read_mat_oct_file(path);
        ASSERT_TRUE(oct);
        EXPECT_EQ(oct->dtype(), DType::UInt16);
        // HDF5 lists the extents in reverse, so the (5, 4, 3) dataset is MATLAB's (3, 4, 5).
        EXPECT_EQ(oct->shape(), (Shape{3, 4, 5}));
        // MATLAB (i, j, k) is h5py's [k, j, i] = 3 * (12 k + 3 j + i).
        EXPECT_EQ(oct->at<std::uint16_t>({2, 1, 4}), 3 * (12 * 4 + 3 * 1 + 2));
        // The chunks hold two planes each: k = 2 opens the second chunk, and k = 4 above lies in
        // the last one, which is only half filled.
        EXPECT_EQ(oct->at<std::uint16_t>({1, 3, 2}), 3 * (12 * 2 + 3 * 3 + 1));

        const ValueDict vars = FileIO::read_mat_file(path);
        // Sorted by name, not in the order the script created them, unlike the variables of the
        // files FileIO writes.
        EXPECT_EQ(vars.keys(), (QStringList{QStringLiteral("b"), QStringLiteral("i8"), QStringLiteral("m"), QStringLiteral("oct"), QStringLiteral("s")}));
        const auto& m = vars.at(QStringLiteral("m")).asArray();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->dtype(), DType::Float64);
        EXPECT_EQ(m->shape(), (Shape{3, 2}));
        // MATLAB (2, 1) is h5py's [1, 2], the value 5 before the division by 4.
        EXPECT_EQ(m->at<double>({2, 1}), 5.0 / 4);
        EXPECT_EQ(vars.at(QStringLiteral("s")), Value(2.5));
        const auto& b = vars.at(QStringLiteral("b")).asArray();
        ASSERT_TRUE(b);
        // The data is stored as uint8; the class attribute alone makes it boolean.
        EXPECT_EQ(b->dtype(), DType::Bool);
        EXPECT_EQ(b->toVector<int>(), (std::vector<int>{1, 0, 1}));
        const auto& i8 = vars.at(QStringLiteral("i8")).asArray();
        ASSERT_TRUE(i8);
        EXPECT_EQ(i8->shape(), (Shape{1, 2}));
        EXPECT_EQ(i8->toVector<int>(), (std::vector<int>{-3, 7}));
        // The general reader and the volume reader must agree on the compressed dataset.
        EXPECT_TRUE(arraysEqual(*vars.at(QStringLiteral("oct")).asArray(), *oct));
    }
}

}  // namespace
