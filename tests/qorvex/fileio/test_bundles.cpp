/*
 * Saves bundles of named fields, loads them again and compares the two, then checks the dialog
 * that picks one field and the store that remembers a folder for each application. The files go
 * into the fixture's scratch folder. Bundles are also read with h5py where it is available, so
 * that the layout on disk is checked apart from the C++ loader.
 */
#include "fileio_fixture.h"

#include "phantom.h"
#include "scripted_prompter.h"
#include "qorvex/core/errors.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/last_folder.h"
#include "qorvex/widgets/bundle_field_picker.h"
#include "qorvex/widgets/prompter.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace qorvex;
using fileio_test::ramp;

namespace {

// Serves both as the writer's id when saving and as the id expected after loading; the store tests
// use it as the application's key.
const QString kApp = QStringLiteral("qorvex-ext-strataview");

class BundleTest : public fileio_test::ScratchTest {};

TEST_F(BundleTest, OwnBundleRoundTripsFieldByField) {
    strataview::phantom::PhantomOptions o;
    o.frames = 3;
    o.rows = 64;
    o.ascans = 20;
    o.octa = true;
    const auto p = strataview::phantom::make_phantom(o);
    const QString path = file(QStringLiteral("b.qvdimage"));
    // The empty slot is dropped rather than stored: three entries go in, two fields come back, and
    // looking up the missing one gives null.
    save_extension_data(make_bundle({BundleField(FIELD_OCT, QStringLiteral("data"), p.oct), std::nullopt,
                                     BundleField(FIELD_CURVE, QStringLiteral("curve"), p.curves->toValue())},
                                    kApp, QStringLiteral("OCT")),
                        path, kApp);
    const auto b = load_extension_data(path);
    EXPECT_EQ(ext_id_of(b), kApp);
    EXPECT_EQ(b->modality, QStringLiteral("OCT"));
    EXPECT_TRUE(shares_oct_layout(b, kApp));
    ASSERT_EQ(b->fields.size(), 2u);
    EXPECT_EQ(bundle_field(b, FIELD_OCTA), nullptr);
    const BundleField* oct = bundle_field(b, FIELD_OCT);
    ASSERT_NE(oct, nullptr);
    EXPECT_EQ(oct->summary(), QStringLiteral("(3, 64, 20) uint16"));
    EXPECT_TRUE(arraysEqual(*oct->payload().asArray(), *p.oct));
    const auto curve = curve_of(b);
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->toValue(), p.curves->toValue());

    // The names are printed in stored order, and bytes are decoded first because h5py may return
    // an attribute as bytes or as str.
    const auto out = fileio_test::runPython(QStringLiteral("h5py"), QStringLiteral(
        "import h5py\n"
        "d = lambda x: x.decode() if isinstance(x, bytes) else x\n"
        "f = h5py.File(r'%1', 'r')\n"
        "print(d(f.attrs['ext_id']), [d(k) for k in f.attrs['fields']], d(f['fields/0'].attrs['content_kind']), f['fields/0/payload'].shape, f['fields/1/payload/curves/ILM'].shape)")
        .arg(path));
    if (out) {
        // The curve has one value per frame and A-scan, hence (3, 20) beside the volume's (3, 64,
        // 20).
        EXPECT_EQ(*out, QStringLiteral("%1 ['oct', 'curve'] data (3, 64, 20) (3, 20)").arg(kApp));
    }
}

TEST_F(BundleTest, ForeignLayoutsEmptyBundlesAndBadPayloads) {
    const QString path = file(QStringLiteral("f.qi"));
    save_extension_data(make_bundle({BundleField(QStringLiteral("Labels"), QStringLiteral("label"), ramp<std::uint8_t>({2, 2}))},
                                    QStringLiteral("other-writer")),
                        path, QStringLiteral("other-writer"));
    const auto b = load_extension_data(path);
    EXPECT_FALSE(shares_oct_layout(b, kApp));
    EXPECT_EQ(ext_id_of(b), QStringLiteral("other-writer"));
    EXPECT_EQ(curve_of(b), nullptr);

    // A list with nothing but empty slots is refused while the bundle is being made, before a path
    // is involved.
    EXPECT_THROW(make_bundle({std::nullopt, std::nullopt}, kApp), ValueError);
    // The field names are valid here but the payloads are not: a two-dimensional array as the OCT
    // volume, then a bare number as the curve.
    EXPECT_THROW(save_extension_data(make_bundle({BundleField(FIELD_OCT, QStringLiteral("data"), ramp<std::uint8_t>({4, 4}))}, kApp),
                                     file(QStringLiteral("bad.qvdimage")), kApp),
                 ValueError);
    EXPECT_THROW(save_extension_data(make_bundle({BundleField(FIELD_CURVE, QStringLiteral("curve"), Value(3))}, kApp),
                                     file(QStringLiteral("bad.qvdimage")), kApp),
                 ValueError);
    // Both refusals above aimed at this path, so it also shows that a failed save leaves no file
    // behind.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("bad.qvdimage"))));

    // A qvd file is not a bundle.
    const QString qvd = file(QStringLiteral("x.qvd"));
    FileIO::write_qvd_file(qvd, ValueDict{{QStringLiteral("a"), 1}});
    EXPECT_THROW(load_extension_data(qvd), HostError);
}

TEST_F(BundleTest, PickerOffersEveryFieldAndReturnsTheChoice) {
    const auto b = make_bundle({BundleField(QStringLiteral("OCT"), QStringLiteral("data"), ramp<std::uint16_t>({2, 3, 4})),
                                BundleField(QStringLiteral("seg"), QStringLiteral("curve"), create_zero_curve(2, 3, 4)->toValue())},
                               QStringLiteral("w"));
    ScriptedPrompter scripted;
    // The answer is an index into the options and has to be queued before the picker runs. The
    // prompter is not passed to the picker, yet it records the call, so it must also exist by
    // then.
    scripted.choices.push_back(1);
    const auto chosen = select_bundle_field(nullptr, b, QStringLiteral("/x/eye.qi"), QStringLiteral("Select Data Field - eye.qi"));
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].title, QStringLiteral("Select Data Field - eye.qi"));
    EXPECT_EQ(scripted.calls[0].options, (QStringList{QStringLiteral("OCT (data, (2, 3, 4) uint16)"), QStringLiteral("seg (curve, dict)"),
                                             QStringLiteral("Cancel")}));
    ASSERT_NE(chosen.field, nullptr);
    EXPECT_EQ(chosen.field->name(), QStringLiteral("seg"));
    EXPECT_EQ(chosen.selection, QStringLiteral("seg (curve, dict)"));
    // Index 2 is the Cancel entry after the two fields; -1 is no entry at all. Both must give a
    // null field.
    for (int cancel : {2, -1}) {
        scripted.choices.push_back(cancel);
        EXPECT_EQ(select_bundle_field(nullptr, b, QStringLiteral("eye.qi"), QStringLiteral("t")).field, nullptr);
    }
}

TEST_F(BundleTest, LastFolderStoreRemembersPerApplication) {
    LastFolderStoreOverride store(file(QStringLiteral("settings.ini")));
    const QString sub = file(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // Nothing is remembered yet, so the caller's fallback comes back, or the home folder when the
    // fallback is empty.
    EXPECT_EQ(last_folder(kApp, m_dir.path()), m_dir.path());
    EXPECT_EQ(last_folder(kApp, QString()), QDir::homePath());
    // scan.tif is never created: the folder has to exist, the file does not.
    EXPECT_EQ(remember_file(kApp, sub + QStringLiteral("/scan.tif")), sub);
    EXPECT_EQ(last_folder(kApp, m_dir.path()), sub);
    EXPECT_EQ(last_folder(QStringLiteral("other"), m_dir.path()), m_dir.path());
    EXPECT_EQ(remember_file(kApp, QString()), QString());
    // An empty path or a missing folder returns an empty string and leaves the earlier entry
    // alone, as the next lookup shows.
    EXPECT_EQ(remember_file(kApp, file(QStringLiteral("gone/x.tif"))), QString());
    EXPECT_EQ(last_folder(kApp, m_dir.path()), sub);
    // A remembered folder that has since been deleted must give way to the fallback.
    ASSERT_TRUE(QDir(sub).removeRecursively());
    EXPECT_EQ(last_folder(kApp, m_dir.path()), m_dir.path());
}

TEST_F(BundleTest, LastFolderStoreIsRewrittenOnlyForANewFolder) {
    const QString ini = file(QStringLiteral("settings.ini"));
    LastFolderStoreOverride store(ini);
    const QString sub = file(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // Tells a rewritten file from an untouched one: replacing the file gives it another inode,
    // even if the content were the same. A failed stat yields 0.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(ini).constData(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    EXPECT_EQ(remember_file(kApp, file(QStringLiteral("a.tif"))), m_dir.path());
    const ino_t first = inode();
    // Without this check two failed stats would both give 0 and pass as an unchanged file.
    ASSERT_NE(first, ino_t{0});
    EXPECT_EQ(remember_file(kApp, file(QStringLiteral("b.tif"))), m_dir.path());
    EXPECT_EQ(inode(), first);  // the same folder again: the file is left as it is
    EXPECT_EQ(remember_file(kApp, sub + QStringLiteral("/c.tif")), sub);
    EXPECT_NE(inode(), first);  // settings are saved into a new file that replaces the old one
    EXPECT_EQ(last_folder(kApp, QString()), sub);
}

}  // namespace
