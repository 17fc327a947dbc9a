#pragma once
// LoadGroupDataClass: the group-data field picker. The user names a qvd or mat
// file, sees every key of its nested dictionary as an indented text tree, and
// picks one key path in each of three lists (OCT, OCTA, segmentation). The
// caller runs the dialog with exec() and reads the picks from its members,
// whatever exec() returned: OK and Cancel are the plain QDialog accept and
// reject, and neither checks or clears anything.
//
// Tree lines (one per key, in pre-order):
//   indent + branch glyph + icon + key + summary
// indent: one unit per enclosing dictionary below the top level, "│   " or
// "    " (the latter where that dictionary is the last key of its own);
// glyph: "├── " / "└── " below the top level; icon: "🗄️ " for a top-level
// dictionary, "🔢 " for a non-dictionary below the top level; summary:
// " [array <dtype>, <shape>]", " [dict, <n> items]" or " [<type>, <text>]".
// The key path of a line ("a.c.d") is read back from the lines alone.

#include "qorvex/core/value.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;
class QLineEdit;
class QListView;
class QModelIndex;
class Ui_LoadGroupDataDlg;

// The readers the picker reads files with, each called with the path alone
// on the GUI thread; a failure arrives as an exception whose text is shown.
struct GroupFileReaders {
    std::function<qorvex::Value(const QString&)> read_mat_file;
    std::function<qorvex::Value(const QString&)> read_qvd_file;

    // The host's file layer.
    static GroupFileReaders host();
};

class LoadGroupDataClass : public QDialog {
    Q_OBJECT

public:
    // A non-empty filePath is written into the path field at once, so the
    // file is read (and any error box shown) before the constructor returns.
    explicit LoadGroupDataClass(QWidget* parentWindow = nullptr, const QString& filePath = QString(),
                                GroupFileReaders readers = GroupFileReaders::host());
    ~LoadGroupDataClass() override;

    // Signal handlers. They are deliberately not slots: the form's setupUi
    // connects slots by their names, and these would then run twice.
    void on_browse();
    void on_textChanged(const QString& text);
    void on_listView_source_oct_clicked(const QModelIndex& index);
    void on_listView_source_octa_clicked(const QModelIndex& index);
    void on_listView_source_seg_clicked(const QModelIndex& index);

    // ---- key tree lines and key paths (no dialog state) -----------------
    // Appends the lines of `data` and of every dictionary below it to `keys`.
    static void _extract_keys_recursive(const qorvex::ValueDict& data, QStringList& keys, int depth = 0,
                                        const QStringList& parent_prefixes = {});
    static int _calculate_tree_depth(const QString& line);
    // The key of a line: tree pieces removed, trimmed, cut at the first blank.
    static QString _extract_key_from_tree_line(const QString& line);
    // The dotted key path of the line at row current_index of string_list.
    static QString _build_key_path(int current_index, const QString& current_key, int current_depth,
                                   const QStringList& string_list);
    // The value at a dotted key path; none when the path leads nowhere.
    static std::optional<qorvex::Value> _get_nested_value(const qorvex::Value& data, const QString& key_path);

    QWidget* parentWindow;
    std::optional<qorvex::Value> dataset;
    std::optional<qorvex::Value> selected_oct_data;
    std::optional<qorvex::Value> selected_octa_data;
    std::optional<qorvex::Value> selected_seg_data;
    QString filePath;
    std::unique_ptr<Ui_LoadGroupDataDlg> ui;

private:
    void setupUI();
    void readPath(const QString& path);
    // Shows the models in the OCT, OCTA and segmentation lists, in that
    // order, and releases the models and selection models no list uses any
    // longer.
    void setListModels(QAbstractItemModel* oct, QAbstractItemModel* octa, QAbstractItemModel* seg);
    void pick(QListView* view, const QModelIndex& index, std::optional<qorvex::Value>& result, QLineEdit* field);

    GroupFileReaders m_readers;
};
