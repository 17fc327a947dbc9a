// The field picker dialog: the path field, reading the file, the three key
// tree lists and the picks.

#include "LoadGroupDataDlg/LoadGroupDataDlg.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/plot/plot_options.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/widgets/prompter.h"
#include "ui_LoadGroupDataDlg.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QPointer>
#include <QSignalBlocker>
#include <QStringListModel>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

// Lets the user name a data file and pick one value from it for each of three lists. Every change
// of the path field, whether typed, browsed or preset, runs through on_textChanged, which cleans
// the path and has readPath load the file, fill the lists and store the dataset. A click then goes
// through pick, which turns the clicked line into a key path and looks it up in that dataset.
// Lines and dataset must therefore belong together, and a dataset that was reset makes clicks do
// nothing. Handlers that can fail run inside guarded, which turns exceptions into error boxes.
Q_LOGGING_CATEGORY(lcLoadGroupDataDlg, "qorvex_ext_strataview.LoadGroupDataDlg")

namespace {

const QString kErrorTitle = QStringLiteral("Error");
const QString kInvalidFile = QStringLiteral("Invalid file");
const QString kUnsupported = QStringLiteral("Unsupported file format. Please select a .qvd or .mat file.");

// The plot views share the dark background of the main window and the panel.
void loadModuleOnce() {
    static std::once_flag once;
    std::call_once(once, [] { qorvex::plot::setDefaultBackground(QColor(0x15, 0x15, 0x15, 0x3c)); });
}

// QChar::isSpace() leaves out the control characters 0x1c to 0x1f, which Python's strip() also
// removes.
bool isPySpace(QChar c) { return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f); }

// The path as typed or pasted: white space around it trimmed, backslashes
// made slashes, double quotes dropped (each step once, in this order).
QString normalisedPath(const QString& text) {
    // Two indices close in from both ends, and text of nothing but blanks ends with begin == end
    // and gives an empty path. Since trimming comes before the quotes are dropped, blanks just
    // inside the quotes remain: `"C:\d\a.mat"` becomes `C:/d/a.mat`, but `" a.mat"` keeps its
    // leading blank.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isPySpace(text[begin])) ++begin;
    while (end > begin && isPySpace(text[end - 1])) --end;
    QString path = text.mid(begin, end - begin);
    path.replace(u'\\', u'/');
    path.remove(u'"');
    return path;
}

// Called from catch handlers, so a failure of the box itself is logged rather than thrown on.
void showError(QWidget* parent, const QString& text) {
    try {
        qorvex::prompter().critical(parent, kErrorTitle, text);
    } catch (const std::exception& e) {
        qCCritical(lcLoadGroupDataDlg) << "Could not show the error" << text << ":" << e.what();
    } catch (...) {
        qCCritical(lcLoadGroupDataDlg) << "Could not show the error" << text;
    }
}

// Runs a signal handler; whatever it throws becomes an "Error" box on `parent`.
template <class F> void guarded(QWidget* parent, F&& body) {
    // Qt does not support exceptions leaving a signal handler, so they have to stop here.
    try {
        body();
    } catch (const std::exception& e) {
        showError(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        showError(parent, QStringLiteral("Unknown error"));
    }
}

}  // namespace

GroupFileReaders GroupFileReaders::host() {
    return {[](const QString& path) { return qorvex::Value(qorvex::FileIO::read_mat_file(path)); },
            [](const QString& path) { return qorvex::FileIO::read_qvd_file(path); }};
}

// The path and the readers are set in the initialiser list because setupUI may already read a file
// with them.
LoadGroupDataClass::LoadGroupDataClass(QWidget* parentWindow, const QString& filePath, GroupFileReaders readers)
    : QDialog(parentWindow), parentWindow(parentWindow), filePath(filePath), m_readers(std::move(readers)) {
    loadModuleOnce();
    setupUI();
}

// Defined here, where the form class is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
LoadGroupDataClass::~LoadGroupDataClass() = default;

void LoadGroupDataClass::setupUI() {
    ui = std::make_unique<Ui_LoadGroupDataDlg>();
    ui->setupUi(this);
    connect(ui->lineEdit_filename, &QLineEdit::textChanged, this, &LoadGroupDataClass::on_textChanged);
    connect(ui->pushButton_browser, &QPushButton::clicked, this, &LoadGroupDataClass::on_browse);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->listView_source_oct, &QListView::clicked, this, &LoadGroupDataClass::on_listView_source_oct_clicked);
    connect(ui->listView_source_octa, &QListView::clicked, this, &LoadGroupDataClass::on_listView_source_octa_clicked);
    connect(ui->listView_source_seg, &QListView::clicked, this, &LoadGroupDataClass::on_listView_source_seg_clicked);
    // Must follow the connections: setting the text emits textChanged, which is what starts the
    // read.
    if (!filePath.isEmpty()) ui->lineEdit_filename->setText(filePath);
}

void LoadGroupDataClass::on_browse() {
    guarded(this, [this] {
        // The file chooser can run its own event loop, during which the dialog may be destroyed.
        // The QPointer turns null in that case, and ui must not be touched any more.
        const QPointer<LoadGroupDataClass> self(this);
        const auto choice = qorvex::prompter().getOpenFileName(
            this, QStringLiteral("Select file"), QString(),
            QStringLiteral("Mat file (*.mat);;Qvd file (*.qvd);;All Files (*)"));
        if (!self || choice.path.isEmpty()) return;
        ui->lineEdit_filename->setText(choice.path);
    });
}

void LoadGroupDataClass::on_textChanged(const QString& text) {
    guarded(this, [this, &text] {
        const QString path = normalisedPath(text);
        {
            // Writing the cleaned path back would emit textChanged again and read the file twice.
            // The block ends with this scope, before the read.
            const QSignalBlocker blocker(ui->lineEdit_filename);
            ui->lineEdit_filename->setText(path);
        }
        if (path.isEmpty()) {
            // An empty path drops the dataset and empties the lists, without an error box. Picks
            // made earlier stay in their members.
            dataset.reset();
            setListModels(new QStringListModel(this), new QStringListModel(this), new QStringListModel(this));
            return;
        }
        readPath(path);
    });
}

void LoadGroupDataClass::readPath(const QString& path) {
    // Only regular files and folders count: reading a pipe or a device
    // named like a data file would hang the dialog.
    const QFileInfo info(path);
    // A folder gets past this test and is then judged by its extension, like a file.
    if (!info.isFile() && !info.isDir()) {
        // The lists keep their old lines here, but without a dataset pick stops before it changes
        // anything.
        dataset.reset();
        showError(this, kInvalidFile);
        return;
    }
    // Lower-casing makes "SCAN.MAT" count as a mat file.
    const QString extension = qorvex::splitext(path).second.toLower();
    if (extension != QLatin1String(".qvd") && extension != QLatin1String(".mat")) {
        dataset.reset();
        showError(this, kUnsupported);
        return;
    }
    // A failed read leaves the dataset and the lists as they were.
    qorvex::Value result = extension == QLatin1String(".mat") ? m_readers.read_mat_file(path)
                                                              : m_readers.read_qvd_file(path);
    // The dataset and the lists change together, so that a line shown always
    // resolves against the file it came from; a file that cannot be listed
    // leaves no dataset.
    try {
        // The key tree can only be built from a dictionary. This exception passes through the
        // catch below, which drops the dataset, and is then shown by guarded.
        if (!result.isDict())
            throw qorvex::ValueError(
                QStringLiteral("The content of %1 is of type %2, not a dictionary of fields.")
                    .arg(qorvex::pyBasename(path), result.typeName()));
        QStringList lines;
        _extract_keys_recursive(result.asDict(), lines);
        auto* model = new QStringListModel(lines, this);
        // All three lists share one model, which is why setListModels has to cope with the same
        // pointer several times.
        setListModels(model, model, model);
        // Comes last because the lines are taken from result, which is empty-handed after the
        // move.
        dataset = std::move(result);
    } catch (...) {
        dataset.reset();
        // Rethrown so that guarded in on_textChanged can show the text.
        throw;
    }
}

// Remembers what the views used, switches all three, and deletes only afterwards. A model shared
// by the lists would otherwise vanish while another view still shows it. Selection models need
// their own clean-up, since setModel() does not delete the old one.
void LoadGroupDataClass::setListModels(QAbstractItemModel* oct, QAbstractItemModel* octa, QAbstractItemModel* seg) {
    QListView* const views[] = {ui->listView_source_oct, ui->listView_source_octa, ui->listView_source_seg};
    QAbstractItemModel* const models[] = {oct, octa, seg};
    std::vector<QAbstractItemModel*> oldModels;
    std::vector<QItemSelectionModel*> oldSelections;
    for (int i = 0; i < 3; ++i) {
        oldModels.push_back(views[i]->model());
        oldSelections.push_back(views[i]->selectionModel());
        views[i]->setModel(models[i]);
    }
    const auto inUse = [&views](auto pred) { return std::any_of(std::begin(views), std::end(views), pred); };
    // A view keeps its selection model when given the model it already shows.
    for (QItemSelectionModel* selection : oldSelections)
        if (selection && !inUse([selection](QListView* v) { return v->selectionModel() == selection; })) delete selection;
    // After a file was read, the three old pointers are equal; sorting and removing duplicates
    // leaves one, so the model is deleted once.
    std::sort(oldModels.begin(), oldModels.end());
    oldModels.erase(std::unique(oldModels.begin(), oldModels.end()), oldModels.end());
    // Only models parented to this dialog are deleted; others belong to someone else.
    for (QAbstractItemModel* model : oldModels)
        if (model && model->parent() == this && !inUse([model](QListView* v) { return v->model() == model; }))
            delete model;
}

void LoadGroupDataClass::pick(QListView* view, const QModelIndex& index, std::optional<qorvex::Value>& result,
                              QLineEdit* field) {
    guarded(this, [&] {
        const auto* model = qobject_cast<const QStringListModel*>(view->model());
        // An index from a model the view no longer shows would point at a row of different lines.
        if (!model || index.model() != model) return;
        const QStringList lines = model->stringList();
        const int row = index.row();
        if (row < 0 || row >= lines.size()) return;
        const QString key = _extract_key_from_tree_line(lines[row]);
        const int depth = _calculate_tree_depth(lines[row]);
        // The path needs all lines, since a nested key's ancestors stand in the rows above it: for
        // "d" inside "c" inside "a" it is "a.c.d".
        const QString path = _build_key_path(row, key, depth, lines);
        if (!dataset) return;
        // A path that leads nowhere stores none, replacing an earlier pick, and the field still
        // shows the path.
        result = _get_nested_value(*dataset, path);
        field->setText(path);
    });
}

// The three click handlers differ only in the view, member and field they pass, so each pick is
// kept apart from the other two.
void LoadGroupDataClass::on_listView_source_oct_clicked(const QModelIndex& index) {
    pick(ui->listView_source_oct, index, selected_oct_data, ui->lineEdit_oct_field);
}

void LoadGroupDataClass::on_listView_source_octa_clicked(const QModelIndex& index) {
    pick(ui->listView_source_octa, index, selected_octa_data, ui->lineEdit_octa_field);
}

void LoadGroupDataClass::on_listView_source_seg_clicked(const QModelIndex& index) {
    pick(ui->listView_source_seg, index, selected_seg_data, ui->lineEdit_seg_field);
}
