// Dropped values: the payload of a dropped qvd or mat file, the choice of
// what a single value is (segmentation, OCT or OCTA volume, label volume),
// workspace volumes installed at once, label volumes converted to curves,
// the field choice of a file and image bundles.

#include "StrataView.h"
#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "loading/curve_reader.h"
#include "loading/data_sources.h"
#include "loading/drop_routing.h"
#include "loading/dropped_payload.h"
#include "loading/label_segmentation.h"
#include "loading/load_jobs.h"
#include "loading/volume_readers.h"
#include "qorvex/core/dtype.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/widgets/bundle_field_picker.h"
#include "qorvex/widgets/prompter.h"

#include <QFileInfo>
#include <QSignalBlocker>
#include <QStatusBar>

using qorvex::ArrayPtr;
using qorvex::Value;
using qorvex::ValueDict;
using namespace strataview::loading;

namespace {

void setTextBlocked(QLineEdit* field, const QString& text) {
    const QSignalBlocker blocker(field);
    field->setText(text);
}

// On a box that is not editable, Qt selects the entry whose text matches and leaves the selection
// alone when there is none. Blocking the signals keeps the box's slots from treating this as a
// choice by the user.
void setTextBlocked(QComboBox* box, const QString& text) {
    const QSignalBlocker blocker(box);
    box->setCurrentText(text);
}

// A null value becomes an empty function, which is how a group marks a part it does not have.
// Otherwise the function holds its own copy of the Value, so it can be called after the caller's
// variable is gone.
GroupItem itemOf(const Value& v) {
    if (v.isNull()) return {};
    return [v] { return v; };
}

// The fields a picker offers: every key path of the file's dictionaries, in
// file order, each with a short description of its value.
struct FieldEntry {
    QString label;
    Value value;
};

// An array value whose pointer is null fails the first test and falls through to its plain type
// name, so the shape is not read through a null pointer.
QString describe(const Value& v) {
    if (v.isArray() && v.asArray())
        return QStringLiteral("array %1, %2")
            .arg(QString::fromLatin1(qorvex::dtypeName(v.asArray()->dtype())), v.asArray()->shapeText());
    if (v.isDict()) return QStringLiteral("dict, %1 items").arg(v.asDict().size());
    if (v.isList()) return QStringLiteral("list, %1 items").arg(v.asList().size());
    return v.typeName();
}

// Walks depth first and lists a dictionary before its contents: {a: {b: 1}} yields "a", then
// "a.b". The joined path is for display; the value is stored beside it, so a key that itself
// contains a dot still leads to the right field.
void collectFields(const Value& v, const QString& prefix, std::vector<FieldEntry>& out, int depth) {
    // The limit applies to the shared output list, not to one dictionary. Entries added by nested
    // calls, or placed there before the first call, count toward it, and the loops at outer levels
    // stop as well once it is reached.
    constexpr std::size_t kMaxFields = 200;
    constexpr int kMaxDepth = 8;
    // The first call passes depth 0, so dictionaries at depths 0 to 8 are opened and a path can
    // have up to nine keys. A dictionary below that is still listed by its parent but not entered.
    if (!v.isDict() || depth > kMaxDepth) return;
    const ValueDict& d = v.asDict();
    for (int i = 0; i < d.size() && out.size() < kMaxFields; ++i) {
        const QString path = prefix.isEmpty() ? d.keyAt(i) : prefix + QLatin1Char('.') + d.keyAt(i);
        out.push_back({QStringLiteral("%1 [%2]").arg(path, describe(d.valueAt(i))), d.valueAt(i)});
        collectFields(d.valueAt(i), path, out, depth + 1);
    }
}

}  // namespace

qorvex::Value StrataView::_unwrap_qvd_mat_value(const Value& value) { return unwrapQvdMatValue(value); }

// ---- a dropped qvd or mat file's payload ---------------------------------------------

void StrataView::_on_qvd_mat_drop_finished(const LoadResult& result, const LoadContext& ctx) {
    const QString path = ctx.file_path;
    const QString ext = ctx.ext.isEmpty() ? lowerExtension(path) : ctx.ext;
    const ValueDict payload = result.qvd_mat_drop.isDict() ? result.qvd_mat_drop.asDict() : ValueDict{};
    const Value kind = payload.value(QStringLiteral("kind"));
    // A missing or non-text kind becomes an empty string, which matches none of the names below,
    // and the presence of "oct" then decides.
    const QString k = kind.isText() ? kind.asText() : QString();
    if (k == QLatin1String("error")) {
        // The file and the reader's reason follow the fixed text, so the user
        // learns which file failed and why.
        const Value reason = payload.value(QStringLiteral("reason"));
        ui->statusbar->showMessage(QStringLiteral("Failed to read %1 file '%2': %3")
                                       .arg(ext, QFileInfo(path).fileName(),
                                            reason.isText() ? reason.asText() : QStringLiteral("unknown reason")),
                                   STATUS_TIMEOUT_MS);
        return;
    }
    if (k == QLatin1String("unsupported")) {
        ui->statusbar->showMessage(QStringLiteral("Unrecognized data in %1 file").arg(ext), STATUS_TIMEOUT_MS);
        return;
    }
    if (k == QLatin1String("bare")) {
        _ask_qvd_mat_data_type(path, payload.value(QStringLiteral("value")));
        return;
    }
    const Value oct = payload.value(QStringLiteral("oct"));
    if (oct.isNull()) {
        _select_qvd_mat_field(path, ext);
        return;
    }
    Value curve = payload.value(QStringLiteral("curve"));
    QString why;
    if (!curve.isNull() && !curveSetOfValue(curve, &why)) {
        // The volumes still load; a segmentation that is no curve set does not
        // take them down with it.
        qCWarning(lcStrataView, "The segmentation of %s is not a curve set and is not loaded: %s", qUtf8Printable(path),
                  qUtf8Printable(why));
        // The null value makes itemOf return an empty item, so the group simply has no
        // segmentation.
        curve = Value();
    }
    // An absent "octa" is null as well and turns into an empty item, so the same call serves a
    // file with an OCT alone and one with all three parts.
    load_droped_file(path, GroupData{itemOf(oct), itemOf(payload.value(QStringLiteral("octa"))), itemOf(curve)});
}

// ---- what a value is --------------------------------------------------------------------

void StrataView::_ask_qvd_mat_data_type(const QString& file_path, const Value& value) {
    // The short name is for the messages. The full path marks the value as coming from a file,
    // which decides below how a volume gets loaded.
    _prompt_dropped_value_data_type(qorvex::pyBasename(file_path), value, file_path);
}

// Serves files and workspace variables, told apart by which of file_path and workspace_var_name is
// filled. A dictionary can only be a segmentation; a 3D array may be a volume or labels, so the
// user decides. False means the value was unsuitable, declined or not installed.
bool StrataView::_prompt_dropped_value_data_type(const QString& source_name, const Value& input, const QString& file_path,
                                                 const QString& workspace_var_name) {
    auto& u = *ui;
    Value value = _unwrap_qvd_mat_value(input);
    if (value.isDict()) {
        if (const Value* inner = value.asDict().find(QStringLiteral("curve")); inner && inner->isDict()) {
            // inner points into value, so the dictionary is copied out first. Assigning it
            // straight to value could release the storage that is being read.
            const Value copy = *inner;
            value = copy;
        }
        // Validated before the question, so the user is not asked to confirm a dictionary that
        // cannot be a curve set.
        if (!qorvex::validate_curve(value)) {
            qorvex::prompter().warning(this, QStringLiteral("Invalid Segmentation Data"),
                                       QStringLiteral("Variable '%1' is a dict but not valid segmentation data.\n"
                                                      "Missing required fields for segmentation.")
                                           .arg(source_name));
            return false;
        }
        const auto answer = qorvex::prompter().question(
            this, QStringLiteral("Load Segmentation Data"),
            QStringLiteral("Variable '%1' is segmentation data.\n\nLoad as segmentation?").arg(source_name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) return false;
        // The fields name the set only once it is installed.
        if (!_apply_curve_to_state(value, source_name)) return false;
        if (!file_path.isEmpty()) setTextBlocked(u.lineEdit_SegFilename, file_path);
        if (!workspace_var_name.isEmpty()) {
            setTextBlocked(u.comboBox_Seg, workspace_var_name);
            u.lineEdit_transfer_seg_name->setText(workspace_var_name);
        }
        qCInfo(lcStrataView, "Loaded segmentation data from '%s'", qUtf8Printable(source_name));
        return true;
    }
    if (!value.isArray() || !value.asArray()) {
        qorvex::prompter().warning(this, QStringLiteral("Invalid Data Type"),
                                   QStringLiteral("Variable '%1' has unsupported type.\nExpected: numpy.ndarray (3D) or "
                                                  "dict (segmentation)\nGot: %2")
                                       .arg(source_name, value.typeName()));
        return false;
    }
    const ArrayPtr& array = value.asArray();
    // Exactly three dimensions are required. A single image of 512 by 512 is turned away here with
    // "Got: 2D array" in the message.
    if (array->ndim() != 3) {
        qorvex::prompter().warning(this, QStringLiteral("Invalid Array Dimensions"),
                                   QStringLiteral("Variable '%1' is not a 3D array.\nExpected: 3D array (frames, rows, "
                                                  "cols)\nGot: %2D array with shape %3")
                                       .arg(source_name)
                                       .arg(array->ndim())
                                       .arg(array->shapeText()));
        return false;
    }
    const QString dtype = QString::fromLatin1(qorvex::dtypeName(array->dtype()));
    // A loaded OCT changes only the wording; the choices offered below are the same in both cases.
    const QString text =
        m_scan.oct_data
            ? QStringLiteral("OCT data is already loaded.\n\nVariable '%1' is a 3D array.\nShape: %2\nData type: %3\n\nLoad it as:")
                  .arg(source_name, array->shapeText(), dtype)
            : QStringLiteral("Variable '%1' is a 3D numpy array.\nShape: %2\nData type: %3\n\nWhich type of data is this?")
                  .arg(source_name, array->shapeText(), dtype);
    const int answer = qorvex::prompter().choose(
        this, QStringLiteral("Select Data Type"), text,
        {QStringLiteral("OCT"), QStringLiteral("OCTA"), QStringLiteral("Seg"), QStringLiteral("Cancel")}, -1);
    // The answer is the position in the button list: 0 is OCT, 1 is OCTA and 2 is Seg. Cancel, at
    // 3, and a negative answer match no branch and end in the final return of false.
    if (answer == 0 || answer == 1) {
        const QString kind = answer == 0 ? QStringLiteral("oct") : QStringLiteral("octa");
        // Without a path the array in memory is installed at once and the result says whether that
        // worked. With a path it goes through load_droped_file like other file loads.
        if (file_path.isEmpty()) return _load_dropped_workspace_volume(value, workspace_var_name, kind);
        _load_qvd_mat_value(file_path, value, kind);
        // Says that the load was handed over, not that the volume is installed.
        return true;
    }
    if (answer == 2) return _load_strata_from_array(value, source_name, file_path, workspace_var_name);
    return false;
}

// ---- workspace volumes --------------------------------------------------------------------

bool StrataView::_load_dropped_workspace_volume(const Value& input, const QString& var_name, const QString& data_kind) {
    auto& u = *ui;
    if (!input.isArray()) throw qorvex::ValueError(QStringLiteral("the variable is %1, not an array").arg(input.typeName()));
    // The check below and the install both use the sanitized array, so what was tested is what
    // gets shown.
    const ArrayPtr volume = sanitizeFloatVolume(input.asArray());
    if (const QString problem = volumeProblem(volume); !problem.isEmpty())
        throw qorvex::ValueError(QStringLiteral("the volume %1").arg(problem));
    const QString source = var_name.isEmpty() ? QStringLiteral("workspace") : var_name;
    QString status;
    if (data_kind == QLatin1String("oct")) {
        // Checked before the reset: a volume the window refuses loses nothing.
        const ScanState next = m_scan.fresh().withVolumes({.oct = volume, .resetFlattening = true});
        // next was derived from a fresh state beforehand, so the reset does not affect it.
        // Installing first would let the reset act on the new volume.
        _reset_for_new_data(false);
        installScan(next);
        if (!var_name.isEmpty()) {
            u.lineEdit_transfer_oct_name->setText(var_name);
            setTextBlocked(u.comboBox_OCT, var_name);
        }
        status = QStringLiteral("Loaded OCT data from '%1'").arg(source);
        qCInfo(lcStrataView, "Loaded OCT data from variable: %s, shape: %s", qUtf8Printable(var_name),
               qUtf8Printable(volume->shapeText()));
    } else {
        // With oct left unset, a loaded OCT stays beside the new OCTA. That changes only in the
        // branch for different shapes.
        VolumeInstall install{.octa = volume};
        // Holding its own pointer keeps the array alive while the question is open, even if m_scan
        // is replaced in the meantime.
        const ArrayPtr oct = m_scan.oct_data_raw;
        if (oct && oct->shape() != volume->shape()) {
            const quint64 generation = m_scan.generation;
            if (!askOctaSizeMismatch(oct, volume)) {
                u.statusbar->showMessage(QStringLiteral("OCTA not loaded: size does not match OCT"), STATUS_TIMEOUT_MS);
                return false;
            }
            // The answer was about the OCT shown in the question. If the state has moved on since,
            // applying it could remove a different OCT, so the load is given up.
            if (m_scan.generation != generation) {
                qCWarning(lcStrataView, "OCTA variable %s not loaded: the data changed while the size question was open",
                          qUtf8Printable(source));
                u.statusbar->showMessage(
                    QStringLiteral("OCTA not loaded from '%1': the data changed while the question was open").arg(source),
                    STATUS_TIMEOUT_MS);
                return false;
            }
            // A set but null pointer asks for the OCT to be removed, so that two volumes of
            // different shapes do not stand side by side.
            install.oct = ArrayPtr{};
        }
        // A curve store of another size is rebuilt for the new volume.
        installScan(m_scan.withVolumes(install));
        if (!var_name.isEmpty()) {
            u.lineEdit_transfer_octa_name->setText(var_name);
            setTextBlocked(u.comboBox_OCTA, var_name);
        }
        status = QStringLiteral("Loaded OCTA data from '%1'").arg(source);
        qCInfo(lcStrataView, "Loaded OCTA data from variable: %s, shape: %s", qUtf8Printable(var_name),
               qUtf8Printable(volume->shapeText()));
    }
    showScanView();
    // Does nothing while an OCT is present. With the OCTA alone it sets the frame total and the
    // limits of the frame and region boxes from the array.
    showLimitsOfOctaAlone();
    finishViewChange();
    u.statusbar->showMessage(status, STATUS_CONFIRM_TIMEOUT_MS);
    return true;
}

// ---- label volumes -------------------------------------------------------------------------

bool StrataView::_load_strata_from_array(const Value& array, const QString& source_name, const QString& file_path,
                                         const QString& workspace_var_name) {
    auto& u = *ui;
    try {
        // The orientation comes from the window's boxes at the moment of loading. Changing them
        // afterwards does not alter a curve set that was already converted.
        const QString permute = u.comboBox_permute->currentText();
        const QString flip = u.comboBox_flip->currentText();
        const ArrayPtr labels = array.isArray() ? array.asArray() : nullptr;
        // The labels are compared with a size only when a volume is really loaded. Otherwise
        // m_scan.volume_size describes no volume, and using it could turn away labels that are
        // fine on their own.
        const std::optional<qorvex::VolumeSize> loaded =
            m_scan.oct_data_raw || m_scan.octa_data_raw ? std::optional(m_scan.volume_size) : std::nullopt;
        if (const std::optional<QString> error = labelArrayProblem(labels, loaded)) {
            // The log names the most specific source known: the file path, then the variable, then
            // the general word.
            const QString from = !file_path.isEmpty() ? file_path
                                 : !workspace_var_name.isEmpty() ? workspace_var_name
                                                                 : QStringLiteral("workspace");
            qCWarning(lcStrataView, "Cannot read '%s' as layer segmentation: %s (source: %s)", qUtf8Printable(source_name),
                      qUtf8Printable(*error), qUtf8Printable(from));
            qorvex::prompter().warning(this, QStringLiteral("Not Layer Segmentation Data"),
                                       QStringLiteral("'%1' cannot be read as a layer segmentation:\n%2.\n\n"
                                                      "Load OCT or OCTA volumes with the OCT or OCTA button instead.")
                                           .arg(source_name, *error));
            return false;
        }
        const qorvex::CurveSetPtr curve = convertArrayToCurveDict(labels, permute, flip);
        if (!curve) {
            qCCritical(lcStrataView, "Layer segmentation conversion returned no curve data for '%s' (shape %s, layers %d)",
                       qUtf8Printable(source_name), qUtf8Printable(labels->shapeText()), curveArrayLayerCount(labels));
            qorvex::prompter().warning(this, QStringLiteral("Conversion Failed"),
                                       QStringLiteral("Could not convert '%1' to curve data.").arg(source_name));
            return false;
        }
        // The set goes in without withVolumeSize, unlike curve sets from other sources, so the
        // conversion has to supply the size itself. The frame count below reads it without a test.
        installScan(m_scan.withCurveSet(curve));
        if (!file_path.isEmpty()) setTextBlocked(u.lineEdit_SegFilename, file_path);
        if (!workspace_var_name.isEmpty()) {
            u.lineEdit_transfer_seg_name->setText(workspace_var_name);
            setTextBlocked(u.comboBox_Seg, workspace_var_name);
        } else {
            // With no variable name, as for a file, the source name becomes the transfer name and
            // the segmentation box is left alone.
            u.lineEdit_transfer_seg_name->setText(source_name);
        }
        showScanView();
        // A loaded volume keeps its own frame limits. For labels alone the count comes from the
        // set: a size starting with 128 gives a total and a maximum of 128.
        if (!m_scan.hasVolume()) {
            const qorvex::VolumeSize size = *curve->volume_size;
            u.lineEdit_totalFrame->setText(QString::number(size[0]));
            u.spinBox_frameIdx->setMaximum(static_cast<int>(size[0]));
        }
        finishViewChange();
        u.statusbar->showMessage(QStringLiteral("Converted layer segmentation '%1' to curve data").arg(source_name),
                                 STATUS_TIMEOUT_MS);
        qCInfo(lcStrataView, "Converted '%s' (3D array) to curve data and loaded into StrataPanel",
               qUtf8Printable(source_name));
        return true;
    } catch (const std::exception& e) {
        // Conversion and the building of the next state both come before installScan, so a failure
        // in either arrives here with the earlier data still loaded.
        qCCritical(lcStrataView, "Failed to convert 3D array to curve data: %s", e.what());
        qorvex::prompter().critical(this, QStringLiteral("Conversion Error"),
                                    QStringLiteral("Failed to convert variable '%1' to curve data:\n%2")
                                        .arg(source_name, QString::fromUtf8(e.what())));
        return false;
    }
}

// ---- field choice of a dropped file -----------------------------------------------------------

void StrataView::_select_qvd_mat_field(const QString& file_path, const QString& ext) {
    const bool qvd = ext == QLatin1String(".qvd");
    Value data;
    try {
        // Throwing here sends a file that should not be read to the same handler as a failed read,
        // so both are logged and shown in one way.
        if (const QString problem = fileReadProblem(file_path); !problem.isEmpty())
            throw qorvex::HostError(QStringLiteral("'%1' is not read: %2").arg(qorvex::pyBasename(file_path), problem));
        // The .mat result is wrapped in a Value so that both sides of the conditional have the
        // same type.
        data = qvd ? qorvex::FileIO::read_qvd_file(file_path) : Value(qorvex::FileIO::read_mat_file(file_path));
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to open the field-selection dialog: %s", e.what());
        qorvex::prompter().critical(this, QStringLiteral("Error"),
                                    QStringLiteral("Failed to open the field selection dialog:\n%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    std::vector<FieldEntry> fields;
    // A file that is one curve set as a whole is offered as such first.
    if (qorvex::validate_curve(data)) fields.push_back({QStringLiteral("(whole file) [curve set]"), data});
    // Runs after the whole-file entry is added, which keeps that entry at position 0. A file that
    // holds a lone array adds nothing here, so the list stays empty and index remains -1.
    collectFields(data, QString(), fields, 0);
    int index = -1;
    if (!fields.empty()) {
        QStringList items;
        for (const FieldEntry& f : fields) items << f.label;
        // The labels are passed in the order of fields, which lets the returned index be used
        // directly on that list.
        index = qorvex::prompter().chooseItem(
            this, (qvd ? QStringLiteral("Load QVD Data - ") : QStringLiteral("Load MAT Data - ")) + qorvex::pyBasename(file_path),
            QStringLiteral("Field of %1 to load:").arg(qorvex::pyBasename(file_path)), items);
    }
    // Covers an empty list or a cancelled choice, both at -1, an index outside the list, and a
    // field whose value is null. The index is tested before it is used, so the order of the
    // conditions matters.
    if (index < 0 || index >= static_cast<int>(fields.size()) || fields[static_cast<std::size_t>(index)].value.isNull()) {
        ui->statusbar->showMessage(QStringLiteral("No data field selected"), STATUS_TIMEOUT_MS);
        return;
    }
    _ask_qvd_mat_data_type(file_path, fields[static_cast<std::size_t>(index)].value);
}

// Builds a group with one part filled, so a single value takes the same path as a full file. A
// data_type other than "oct" or "octa" is treated as a segmentation.
void StrataView::_load_qvd_mat_value(const QString& file_path, const Value& value, const QString& data_type) {
    const Value v = _unwrap_qvd_mat_value(value);
    GroupData group;
    if (data_type == QLatin1String("oct")) group.oct = itemOf(v);
    else if (data_type == QLatin1String("octa")) group.octa = itemOf(v);
    else group.seg = itemOf(v);
    load_droped_file(file_path, group);
}

// ---- image bundles -----------------------------------------------------------------------------

void StrataView::_load_dropped_bundle(const QString& file_path) {
    if (dropLoadRefused(file_path)) return;
    qorvex::BundlePtr bundle;
    try {
        if (const QString problem = fileReadProblem(file_path); !problem.isEmpty())
            throw qorvex::HostError(QStringLiteral("'%1' is not read: %2").arg(qorvex::pyBasename(file_path), problem));
        bundle = qorvex::load_extension_data(file_path);
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to read QvdImage bundle %s: %s", qUtf8Printable(file_path), e.what());
        qorvex::prompter().critical(this, QStringLiteral("Error"),
                                    QStringLiteral("Failed to read bundle:\n%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (!qorvex::shares_oct_layout(bundle, APP_ID)) {
        qCInfo(lcStrataView, "StrataView: '%s' was written by %s, asking which field to load.", qUtf8Printable(file_path),
               qUtf8Printable(qorvex::pyTextRepr(qorvex::ext_id_of(bundle))));
        _load_foreign_bundle(file_path, bundle);
        return;
    }
    // The empty optional is not an error: the bundle has the expected layout but gives no group,
    // and the user can still pick one of its fields.
    if (const std::optional<GroupData> group = ownBundleGroup(bundle)) load_droped_file(file_path, *group);
    else _load_foreign_bundle(file_path, bundle);
}

// The user picks one field and its route decides what follows. Segmentation, OCTA and OCT fields
// load without a further question, label fields end in a notice, and the rest go to the type
// question.
void StrataView::_load_foreign_bundle(const QString& file_path, const qorvex::BundlePtr& bundle) {
    const qorvex::BundleFieldChoice choice = qorvex::select_bundle_field(
        this, bundle, file_path, QStringLiteral("Select Data Field - ") + qorvex::pyBasename(file_path));
    if (!choice.field) {
        ui->statusbar->showMessage(QStringLiteral("No data field selected"), STATUS_TIMEOUT_MS);
        return;
    }
    // The reference points into choice, which therefore has to stay in scope until the switch is
    // done.
    const qorvex::BundleField& field = *choice.field;
    qCInfo(lcStrataView, "StrataView: loading bundle field %s (%s) selected as '%s' from %s",
           qUtf8Printable(qorvex::pyTextRepr(field.name())), qUtf8Printable(field.content_kind()),
           qUtf8Printable(choice.selection), qUtf8Printable(file_path));
    switch (routeForeignField(field)) {
    case ForeignFieldRoute::Segmentation: _load_qvd_mat_value(file_path, field.payload(), QStringLiteral("seg")); break;
    case ForeignFieldRoute::Label:
        qorvex::prompter().information(
            this, QStringLiteral("Load Data"),
            QStringLiteral("'%1' holds label data, which this extension does not display.").arg(field.name()));
        break;
    case ForeignFieldRoute::Octa: _load_qvd_mat_value(file_path, field.payload(), QStringLiteral("octa")); break;
    case ForeignFieldRoute::Oct: _load_qvd_mat_value(file_path, field.payload(), QStringLiteral("oct")); break;
    // The question names the file and not the field, because the title is taken from the path that
    // is passed on.
    case ForeignFieldRoute::AskType: _ask_qvd_mat_data_type(file_path, field.payload()); break;
    }
}
