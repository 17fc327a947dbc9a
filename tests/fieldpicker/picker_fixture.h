/*
 * Gives the field picker tests a scratch folder, sample files and a way to drive the dialog like a
 * user. nestedMatVariables() is the content written to disk and nestedMatLines() the list text
 * expected for it, so the two must be changed together, and tests use positions in those lines as
 * row numbers. PickerTest::open() builds the dialog with readers that note each path before
 * passing it to the host reader, while message boxes end up in the scripted prompter. Tests then
 * click rows and compare picks, boxes and read counts.
 */
#pragma once
// Shared set-up of the field picker tests: a scratch folder with real MAT and
// qvd files written by the file layer, a scripted prompter, readers that count
// their calls, and mouse clicks on list lines.

#include "LoadGroupDataDlg/LoadGroupDataDlg.h"
#include "scripted_prompter.h"
#include "ui_LoadGroupDataDlg.h"

#include "qorvex/utils/fileIO.h"

#include <QApplication>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace picker_test {

using qorvex::DType;
using qorvex::NdArray;
using qorvex::Value;
using qorvex::ValueDict;
using qorvex::ValueList;

// Values count up and start again after 250, so index 251 holds 0. They fit every element type
// used here, 8-bit ones included, and differ along the array, so swapped axes or a wrong offset
// show up in a comparison.
template <class T> qorvex::ArrayPtr ramp(qorvex::Shape shape) {
    std::vector<T> v(static_cast<std::size_t>(qorvex::shapeSize(shape)));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(i % 251);
    return NdArray::fromVector<T>(std::move(shape), v);
}

// The variables of the nested MAT file the tests read.
inline ValueDict nestedMatVariables() {
    return ValueDict{
        {"oct", ramp<std::uint16_t>({4, 32, 24})},
        {"octa", ramp<float>({4, 32, 24})},
        {"meta", ValueDict{{"device", "phantom"},
                           {"scan", ValueDict{{"width_mm", 6.0}, {"frames", 4.0}}},
                           {"eye", "OD"}}},
        {"seg", ValueDict{{"ILM", ramp<double>({4, 24})}, {"RPEBM", ramp<double>({4, 24})}}},
        {"notes", ValueList{"a", 2.5}},
    };
}

// Its tree as the picker lists it.
inline QStringList nestedMatLines() {
    return {
        "oct [array uint16, (4, 32, 24)]",
        "octa [array float32, (4, 32, 24)]",
        "🗄️ meta [dict, 3 items]",
        "├── 🔢 device [str, phantom]",
        "├── scan [dict, 2 items]",
        "│   ├── 🔢 width_mm [float, 6.0]",
        "│   └── 🔢 frames [float, 4.0]",
        "└── 🔢 eye [str, OD]",
        "🗄️ seg [dict, 2 items]",
        "├── 🔢 ILM [array float64, (4, 24)]",
        "└── 🔢 RPEBM [array float64, (4, 24)]",
        "notes [list, ['a', 2.5]]",
    };
}

// Host readers that count their calls.
struct CountingReaders {
    QStringList matPaths;
    QStringList qvdPaths;

    GroupFileReaders readers() {
        // The host readers are copied into the lambdas because this local ends with the call. The
        // path is noted before the read, so a read that throws is counted too.
        const auto host = GroupFileReaders::host();
        return {[this, host](const QString& p) { matPaths << p; return host.read_mat_file(p); },
                [this, host](const QString& p) { qvdPaths << p; return host.read_qvd_file(p); }};
    }
    int calls() const { return static_cast<int>(matPaths.size() + qvdPaths.size()); }
};

class PickerTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return m_dir.filePath(name); }

    QString writeNestedMat(const QString& name = QStringLiteral("nested.mat")) const {
        const QString path = file(name);
        qorvex::FileIO::write_mat_file(path, nestedMatVariables());
        return path;
    }

    QString writeBytes(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to
        // return one. The file is flushed and closed when f goes out of scope.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    std::unique_ptr<LoadGroupDataClass> open(const QString& preset = QString()) {
        auto dialog = std::make_unique<LoadGroupDataClass>(nullptr, preset, readers.readers());
        // Shown and laid out at once, because clickRow() needs real row positions.
        dialog->show();
        QApplication::processEvents();
        return dialog;
    }

    static QStringList lines(QListView* view) {
        // A view without a string list model, as before the first file, gives an empty list.
        const auto* model = qobject_cast<const QStringListModel*>(view->model());
        return model ? model->stringList() : QStringList();
    }

    static void clickRow(QListView* view, int row) {
        const QModelIndex index = view->model()->index(row, 0);
        // A row outside the visible part has a rectangle outside the viewport, and a click there
        // would miss, so the row is scrolled in first.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // The error boxes shown so far, as their texts.
    QStringList errors() const {
        QStringList texts;
        for (const auto& c : prompter.calls)
            if (c.kind == QLatin1String("critical")) texts << c.text;
        return texts;
    }

    QTemporaryDir m_dir;
    ScriptedPrompter prompter;
    // The dialogs' readers point into this member, so a dialog must not outlive the fixture.
    CountingReaders readers;
};

}  // namespace picker_test
