/*
 * Checks how readDataPairs turns INI text into lists of file endings, dialog filters and OCT to
 * OCTA pairs. The table tests write each text to a temporary file through Written, read it with
 * the built-in defaults and the bundle endings, and compare the settings. The result carries an
 * optional error next to settings that stay usable: what could not be read keeps its default, and
 * the bundle endings join the segmentation list either way.
 */
#include "StrataViewSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QStringList kBundle{".qvdimage", ".qvdimg", ".qi"};

// dir must stand before path, because path is computed from it. The file disappears with the
// object, so the object has to outlive the read.
struct Written {
    QTemporaryDir dir;
    QString path;
    explicit Written(const QByteArray& text) : path(dir.filePath("settings.ini")) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
};

DataPairsReadResult readText(const QByteArray& text) {
    Written w(text);
    return readDataPairs(w.path, defaultDataPairs(), kBundle);
}

using Pairs = std::vector<std::pair<QString, QString>>;

}  // namespace

TEST(SettingsFile, MissingFileKeepsDefaultsAndAddsBundleEndings) {
    const auto r = readDataPairs("/nonexistent/settings.ini", defaultDataPairs(), kBundle);
    ASSERT_TRUE(r.error);
    const auto& d = defaultDataPairs();
    EXPECT_EQ(r.settings.oct_file_extensions, d.oct_file_extensions);
    EXPECT_EQ(r.settings.oct_file_filters, "OCT Files (*.foct *.oct *.dcm *.img *.mat *.tif *.tiff);;All Files (*)");
    EXPECT_EQ(r.settings.octa_file_filters, d.octa_file_filters);
    EXPECT_EQ(r.settings.seg_file_extensions, (QStringList{".json", ".qvdimage", ".qvdimg", ".qi"}));
    EXPECT_EQ(r.settings.seg_file_filters, "Segmentation Files (*.json *.qvdimage *.qvdimg *.qi);;All Files (*)");
    EXPECT_EQ(r.settings.data_extension_pairs, (Pairs{{".foct", ".ssada"}}));
}

TEST(SettingsFile, ValuesBecomeListsFiltersAndPairs) {
    struct Case {
        const char* name;
        QByteArray text;
        QStringList oct, octa, seg;
        QString octFilter;
        Pairs pairs;
    };
    // OCT and OCTA endings are paired by position up to the shorter list. For .a,.b,.a against
    // .x,.y,.z the third pair overwrites the first in place, giving .a with .z, then .b with .y.
    // An empty value still counts as one empty item, so .foct is paired with an empty ending.
    const std::vector<Case> cases{
        {"upper case lowered, ':' separator, comment lines, key case",
         "; comment\n[DATA_PAIRS]\n# another\noctextensions = .FOCT,.Tif\nOCTAExtensions: .SSADA,.tif\nSegExtensions=.json\n",
         {".foct", ".tif"}, {".ssada", ".tif"}, {".json", ".qvdimage", ".qvdimg", ".qi"},
         "OCT Files (*.foct *.tif);;All Files (*)", {{".foct", ".ssada"}, {".tif", ".tif"}}},
        {"blank after comma kept, trailing comma and empty value kept",
         "[DATA_PAIRS]\nOCTExtensions = .foct, .tif,\nOCTAExtensions =\nSegExtensions = .json\n",
         {".foct", " .tif", ""}, {""}, {".json", ".qvdimage", ".qvdimg", ".qi"},
         "OCT Files (*.foct * .tif *);;All Files (*)", {{".foct", ""}}},
        {"bundle endings merged without repeats, ';' after a value kept",
         "[DATA_PAIRS]\nOCTExtensions = .foct,.oct\nOCTAExtensions = .ssada\nSegExtensions = .json,.qi,.json,.x ;c\n",
         {".foct", ".oct"}, {".ssada"}, {".json", ".qi", ".x ;c", ".qvdimage", ".qvdimg"},
         "OCT Files (*.foct *.oct);;All Files (*)", {{".foct", ".ssada"}}},
        {"repeated OCT item keeps its place and takes the later partner",
         "[DATA_PAIRS]\nOCTExtensions = .a,.b,.a\nOCTAExtensions = .x,.y,.z\nSegExtensions = .json\n",
         {".a", ".b", ".a"}, {".x", ".y", ".z"}, {".json", ".qvdimage", ".qvdimg", ".qi"},
         "OCT Files (*.a *.b *.a);;All Files (*)", {{".a", ".z"}, {".b", ".y"}}},
    };
    for (const auto& c : cases) {
        const auto r = readText(c.text);
        EXPECT_FALSE(r.error) << c.name << ": " << r.error.value_or("").toStdString();
        EXPECT_EQ(r.settings.oct_file_extensions, c.oct) << c.name;
        EXPECT_EQ(r.settings.octa_file_extensions, c.octa) << c.name;
        // Bundle endings go after the file's own, and repeats are dropped: .json,.qi,.json,.x ;c
        // keeps one .json and its own .qi, so just .qvdimage and .qvdimg are added.
        EXPECT_EQ(r.settings.seg_file_extensions, c.seg) << c.name;
        // Each ending gets a * in front: an empty one becomes a bare *, and one with a leading
        // blank becomes * .tif.
        EXPECT_EQ(r.settings.oct_file_filters, c.octFilter) << c.name;
        EXPECT_EQ(r.settings.data_extension_pairs, c.pairs) << c.name;
    }
}

TEST(SettingsFile, FailuresKeepWhatWasReadBefore) {
    struct Case {
        const char* name;
        QByteArray text;
        bool octFromFile;  // the OCT key was read before the failure
    };
    // The first six texts fail before a value is taken, so even a valid OCT line above a duplicate
    // key is ignored. The last one has its keys taken in turn until the missing one stops it.
    const std::vector<Case> cases{
        {"section name in other case", "[data_pairs]\nOCTExtensions = .x\nOCTAExtensions = .y\nSegExtensions = .z\n", false},
        {"text before the first section", "OCTExtensions = .x\n[DATA_PAIRS]\n", false},
        {"duplicate key in another case", "[DATA_PAIRS]\nOCTExtensions = .x\noctextensions = .y\n", false},
        {"duplicate section", "[DATA_PAIRS]\n[DATA_PAIRS]\n", false},
        {"line without a separator", "[DATA_PAIRS]\njust words\n", false},
        {"indented continuation line", "[DATA_PAIRS]\nOCTExtensions = .x\n   .y\n", false},
        {"segmentation key missing", "[DATA_PAIRS]\nOCTExtensions = .x\nOCTAExtensions = .y\n", true},
    };
    for (const auto& c : cases) {
        const auto r = readText(c.text);
        EXPECT_TRUE(r.error) << c.name;
        EXPECT_EQ(r.settings.oct_file_extensions,
                  c.octFromFile ? QStringList{".x"} : defaultDataPairs().oct_file_extensions)
            << c.name;
        // Pairs come after the lists, so they keep the default even where the OCT list came from
        // the file.
        EXPECT_EQ(r.settings.data_extension_pairs, (Pairs{{".foct", ".ssada"}})) << c.name;
        EXPECT_EQ(r.settings.seg_file_extensions, (QStringList{".json", ".qvdimage", ".qvdimg", ".qi"})) << c.name;
    }
}

TEST(SettingsFile, ShippedFilePairsDistinctEndings) {
    const auto r = readDataPairs(QStringLiteral(STRATAVIEW_SOURCE_DIR "/settings.ini"), defaultDataPairs(), kBundle);
    ASSERT_FALSE(r.error) << r.error->toStdString();
    ASSERT_FALSE(r.settings.data_extension_pairs.empty());
    // An empty list would skip this loop, hence the check above.
    for (const auto& [oct, octa] : r.settings.data_extension_pairs) {
        EXPECT_NE(oct, octa);
        EXPECT_FALSE(oct.isEmpty());
    }
}
