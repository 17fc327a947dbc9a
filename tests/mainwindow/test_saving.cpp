// Saving, tested on the saving part alone: a store, a folder memory, the
// paths the window would show, a status bar and a parent for the dialogs.

#include "file_permissions.h"
#include "pump_until.h"
#include "scripted_prompter.h"
#include "window/DataSaving.h"
#include "window/FileKinds.h"
#include "window/FolderMemory.h"
#include "window/ScanStore.h"

#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/last_folder.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using qorvex::DType;
using qorvex::NdArray;

namespace {

// Members are built top to bottom: lastFolders needs dir's path, status needs window as its
// parent, and saving needs store, folders, status and window. Destruction runs the other way. Keep
// this order when adding a member.
struct Saving {
    QTemporaryDir dir;
    qorvex::LastFolderStoreOverride lastFolders{dir.filePath("last_folder.ini")};
    ScriptedPrompter prompter;
    QWidget window;
    QStatusBar* status = new QStatusBar(&window);
    ScanStore store;
    FolderMemory folders;
    // The OCT and OCTA paths the window shows.
    QStringList volumePaths{"", ""};
    // The lambda reads volumePaths when it is called, so a test can assign new paths after
    // construction and the next save sees them.
    DataSaving saving{store, folders, [this] { return volumePaths; }, status, &window};

    // Gives a test 3 frames of 40 rows and 5 columns. The curve holds one value per frame and
    // column, 12.5 throughout, so any valid index reads back 12.5.
    Saving() {
        edit([&](ScanState& s) { s.gCurve_data = qorvex::create_zero_curve(3, 40, 5); });
        store.scan().gCurve_data->setCurve("ILM", NdArray::full<double>({3, 5}, 12.5));
    }
    // Changes a copy and installs it whole. The copy still shares what its pointers refer to, so
    // replace a pointer here rather than write through it if the earlier state must stay
    // unchanged.
    template <class F> void edit(F&& change) {
        ScanState next = store.scan();
        change(next);
        store.install(std::move(next));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Queues one dialog answer, starts the save and pumps events until the job and its thread are
    // gone; the status text read earlier could still be the one from before the save. An empty
    // typed name plays the cancelled dialog.
    QString save(const QString& typed, const QString& filter) {
        prompter.files.push_back({typed, filter});
        saving.on_saveData();
        EXPECT_TRUE(pumpUntil([&] { return !saving.saveJob() && qorvex::workers::liveJobThreads() == 0; }));
        return status->currentMessage();
    }
};

// Gives an empty array for a file that cannot be opened as well as for an empty one, so comparing
// with OLD fails in both cases.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The exit code is 0 if the import worked. QProcess returns a negative value when the interpreter
// cannot be started, so a machine without it counts as lacking the module.
bool pythonHas(const char* module) {
    return QProcess::execute("/usr/bin/python3", {"-c", QString("import %1").arg(module)}) == 0;
}

// Error output is appended to the normal output, so a Python traceback lands in the result and
// breaks an exact comparison or can be searched for.
QString python(const QString& code) {
    QProcess p;
    p.start("/usr/bin/python3", {"-c", code});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed() + QString::fromUtf8(p.readAllStandardError()).trimmed();
}

}  // namespace

TEST(SaveNames, DefaultNameAndSuffixRules) {
    Saving s;
    // One ending at most is dropped: a.tar.gz becomes a.tar, then _seg is added. The leading dot
    // of .hidden does not start an ending, so that name stays whole.
    const std::vector<std::pair<QString, QString>> names{
        {"/scans/eye01.foct", "eye01_seg"}, {"/scans/.hidden", ".hidden_seg"}, {"a.tar.gz", "a.tar_seg"}};
    for (const auto& [field, expected] : names) {
        s.volumePaths = {field, ""};
        s.saving.on_saveData();
        EXPECT_TRUE(s.prompter.calls.back().text.startsWith(QDir(s.folders._dialog_dir()).filePath(expected) + "|"))
            << s.prompter.calls.back().text.toStdString();
    }
    s.volumePaths = {"", "/x/partner.ssada"};
    s.saving.on_saveData();
    EXPECT_TRUE(s.prompter.calls.back().text.contains("partner_seg|"));
    s.volumePaths = {"", ""};
    s.saving.on_saveData();
    EXPECT_TRUE(s.prompter.calls.back().text.contains("segmentation_data|"));
    EXPECT_EQ(s.prompter.calls.back().text.section('|', 1), SAVE_FILE_FILTER);

    const QString mat = "MAT Files (*.mat)", bundle = "QvdImage Files (*.qvdimage *.qvdimg *.qi)",
                  qvd = "QVD Files (*.qvd)", all = "All Files (*)";
    // Typed name, chosen filter, expected name. A known ending is kept even against the filter, so
    // r.qi stays r.qi under the MAT filter. Otherwise an ending is appended, not swapped: r.txt
    // becomes r.txt.qvd, and r.QVD becomes r.QVD.qvd because case counts. All Files and an empty
    // filter both fall back to .qvd.
    const std::vector<std::tuple<QString, QString, QString>> suffixes{
        {"r", mat, "r.mat"},       {"r", bundle, "r.qvdimage"}, {"r", qvd, "r.qvd"},     {"r", all, "r.qvd"},
        {"r", "", "r.qvd"},        {"r.qi", mat, "r.qi"},       {"r.QVD", qvd, "r.QVD.qvd"}, {"r.txt", all, "r.txt.qvd"},
        {"r.mat", bundle, "r.mat"}};
    for (const auto& [typed, filter, expected] : suffixes)
        EXPECT_EQ(DataSaving::withSaveSuffix(typed, filter), expected) << typed.toStdString() << " " << filter.toStdString();
}

TEST(Saving, WritesEachKindAndReadsItBack) {
    Saving s;
    s.edit([&](ScanState& st) { st.oct_data = st.oct_data_raw = NdArray::full<std::uint16_t>({3, 40, 5}, 7); });
    EXPECT_EQ(s.save(s.path("result"), "QVD Files (*.qvd)"), "Saved result.qvd");
    const auto qvd = qorvex::FileIO::read_curve_qvd_file(s.path("result.qvd"));
    ASSERT_TRUE(qvd);
    EXPECT_EQ(qvd->curve("ILM")->at<double>({2, 4}), 12.5);

    EXPECT_EQ(s.save(s.path("result"), "MAT Files (*.mat)"), "Saved result.mat");
    const auto mat = qorvex::FileIO::read_curve_mat_file(s.path("result.mat"));
    ASSERT_TRUE(mat);
    EXPECT_EQ(mat->curve("ILM")->at<double>({1, 3}), 12.5);

    EXPECT_EQ(s.save(s.path("result.qi"), "MAT Files (*.mat)"), "Saved result.qi");
    const auto bundle = qorvex::load_extension_data(s.path("result.qi"));
    EXPECT_EQ(qorvex::ext_id_of(bundle), APP_ID);
    ASSERT_TRUE(qorvex::bundle_field(bundle, qorvex::FIELD_OCT));
    EXPECT_EQ(qorvex::bundle_field(bundle, qorvex::FIELD_OCT)->payload().asArray()->shape(), (qorvex::Shape{3, 40, 5}));
    EXPECT_EQ(qorvex::curve_of(bundle)->curve("ILM")->at<double>({0, 0}), 12.5);

    // The folder of the saved file is remembered for the next dialog.
    EXPECT_EQ(QDir(s.folders.last_opened_dir), QDir(s.dir.path()));
    EXPECT_EQ(QDir(s.folders._dialog_dir()), QDir(s.dir.path()));

    if (pythonHas("scipy")) {
        EXPECT_EQ(python(QString("import scipy.io as s; m = s.loadmat('%1', simplify_cells=True); "
                                 "print(m['curve']['curves']['ILM'][2][4])").arg(s.path("result.mat"))),
                  "12.5");
    }
    if (pythonHas("h5py")) {
        // h5py raises an OSError for a file that is not HDF5, and that name reaches the result
        // through the error output.
        EXPECT_FALSE(python(QString("import h5py; f = h5py.File('%1', 'r'); print(len(f.keys()) > 0)")
                                .arg(s.path("result.qvd")))
                         .contains("Error"));
    }
}

TEST(Saving, RefusalsAndFailuresKeepEarlierFiles) {
    Saving s;
    // Nothing loaded.
    s.edit([&](ScanState& s) { s.gCurve_data.reset(); });
    s.saving.on_saveData();
    EXPECT_EQ(s.status->currentMessage(), "No data to save");
    EXPECT_TRUE(s.prompter.calls.empty());

    // Cancelled dialog: silent.
    s.edit([&](ScanState& s) { s.octa_data = NdArray::zeros(DType::UInt8, {2, 2, 2}); });
    // Removes the earlier refusal, so an empty text proves that cancelling wrote no message.
    s.status->clearMessage();
    EXPECT_EQ(s.save("", ""), "");

    // A folder that does not exist, and a file where the folder should be.
    EXPECT_EQ(s.save(s.path("missing/result"), "QVD Files (*.qvd)"),
              QString("Invalid file path: the folder '%1' does not exist").arg(s.path("missing")));
    QFile plain(s.path("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(s.save(s.path("plain/result"), "QVD Files (*.qvd)"),
              QString("Invalid file path: '%1' is not a folder").arg(s.path("plain")));
    EXPECT_FALSE(QFile::exists(s.path("missing")));
    EXPECT_EQ(s.folders.last_opened_dir, "");

    // No curve set for a curve file: the writer is refused and the old file stays.
    QFile old(s.path("keep.qvd"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("OLD");
    old.close();
    EXPECT_EQ(s.save(s.path("keep.qvd"), "QVD Files (*.qvd)"), "Failed to save data: no curve set to save");
    EXPECT_EQ(readAll(s.path("keep.qvd")), "OLD");

    // An empty curve set alone makes no bundle.
    s.edit([&](ScanState& s) { s.octa_data.reset(); });
    // The pointer is set but holds no curves, so the dialog still opens and the save fails later,
    // with a message of its own.
    s.edit([&](ScanState& s) { s.gCurve_data = std::make_shared<qorvex::CurveSet>(); });
    EXPECT_EQ(s.save(s.path("b.qvdimage"), ""), "Failed to save data: no data to save");
    EXPECT_FALSE(QFile::exists(s.path("b.qvdimage")));
}

TEST(Saving, AFailedSaveNamesTheFileAndTheReasonAndKeepsTheOldFile) {
    Saving s;
    s.edit([&](ScanState& st) { st.oct_data = st.oct_data_raw = NdArray::full<std::uint16_t>({3, 40, 5}, 7); });
    const QString folder = s.path("readonly");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& kind : {QString("result.mat"), QString("result.qvd"), QString("result.qvdimage")}) {
        SCOPED_TRACE(kind.toStdString());
        const QString path = QDir(folder).filePath(kind);
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("OLD");
        old.close();
        // Without write access to the folder no entry can be created or renamed there, so a writer
        // that goes through a temporary file fails before it reaches the old one.
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
        {
            const FilePermissionsApply permissions;
            EXPECT_EQ(s.save(path, "All Files (*)"), QString("Failed to save data: Cannot write '%1': Permission denied").arg(path));
        }
        // Write access must return before the file can be removed below, and before the temporary
        // directory can clean up after itself.
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        EXPECT_EQ(readAll(path), "OLD");
        // The one entry is the old file. Hidden entries are listed too, so a dot-named temporary
        // file would be counted.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "a temporary file was left";
        QFile::remove(path);
    }
}

// A file picked in the dialog whose name is not valid UTF-8 comes back
// decoded; the save is refused by name instead of writing a sibling file and
// saying "Saved".
TEST(Saving, AChosenNameThatIsNotUtf8IsRefusedAndNothingElseIsWritten) {
    Saving s;
    s.edit([&](ScanState& st) { st.oct_data = st.oct_data_raw = NdArray::full<std::uint16_t>({3, 40, 5}, 7); });
    // The byte 0xff cannot occur in UTF-8. The y after it also ends the hex escape, since it is
    // not a hex digit.
    for (const QByteArray& name : {QByteArray("x\xffy.qvd"), QByteArray("x\xffy.mat"), QByteArray("x\xffy.qvdimage")}) {
        const QByteArray raw = QFile::encodeName(s.dir.path()) + "/" + name;
        {
            std::ofstream old(raw.constData(), std::ios::binary);
            old << "OLD";
        }
        const QString chosen = QFile::decodeName(raw);
        EXPECT_EQ(s.save(chosen, "All Files (*)"),
                  QString("Failed to save data: Cannot write '%1': its name is not valid UTF-8, so it cannot be written").arg(chosen));
        std::ifstream old(raw.constData(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "OLD");
        // Encoding the decoded name again gives other bytes than raw, so chosen would name a
        // second file.
        EXPECT_FALSE(QFile::exists(chosen)) << "a file of another name was written";
    }
}

TEST(Saving, AppendedSuffixAsksBeforeReplacingAFile) {
    Saving s;
    QFile old(s.path("result.qvd"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("OLD");
    old.close();
    // The dialog saw only result, while the file at stake is result.qvd, so the saving part has to
    // ask for itself. Answering No must leave the old bytes.
    s.prompter.questionAnswers.push_back(QMessageBox::No);
    s.save(s.path("result"), "QVD Files (*.qvd)");
    EXPECT_EQ(s.prompter.count("question"), 1);
    EXPECT_EQ(readAll(s.path("result.qvd")), "OLD");
    s.prompter.questionAnswers.push_back(QMessageBox::Yes);
    EXPECT_EQ(s.save(s.path("result"), "QVD Files (*.qvd)"), "Saved result.qvd");
    EXPECT_TRUE(qorvex::FileIO::read_curve_qvd_file(s.path("result.qvd")));
    // A name typed with its extension was confirmed by the dialog itself.
    EXPECT_EQ(s.save(s.path("result.qvd"), "QVD Files (*.qvd)"), "Saved result.qvd");
    EXPECT_EQ(s.prompter.count("question"), 2);
}
