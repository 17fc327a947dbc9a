// Dropped values: the payload of a dropped qvd or mat file, the choice of
// what a single value is (segmentation, OCT or OCTA volume, label volume),
// workspace volumes installed at once, label volumes converted to curves,
// the field choice of a file and image bundles.

#include "window/Drops.h"

#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "window/FileKinds.h"
#include "window/FrameBrowser.h"
#include "window/ScanStore.h"
#include "window/SizeQuestion.h"
#include "window/ViewTransforms.h"
#include "window/WorkspaceExchange.h"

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

// A null value becomes an empty GroupItem rather than a function that returns null, so a field the
// payload lacks stays unset in the GroupData. Any other value is captured by copy and handed out
// when the item is called.
GroupItem itemOf(const Value& v) {
    if (v.isNull()) return {};
    return [v] { return v; };
}

// The fields a picker offers: every key path of the file's dictionaries, in
// file order, each with a short description of its value.
struct FieldEntry {
    // The picker shows the label, but the choice comes back as an index, so two entries with equal
    // labels still lead to their own values.
    QString label;
    Value value;
};

// An array value with a null pointer fails the first test and ends at the type name, so it is not
// dereferenced.
QString describe(const Value& v) {
    if (v.isArray() && v.asArray())
        return QStringLiteral("array %1, %2")
            .arg(QString::fromLatin1(qorvex::dtypeName(v.asArray()->dtype())), v.asArray()->shapeText());
    if (v.isDict()) return QStringLiteral("dict, %1 items").arg(v.asDict().size());
    if (v.isList()) return QStringLiteral("list, %1 items").arg(v.asList().size());
    return v.typeName();
}

// Walks the dictionaries depth first and appends a parent before its children: {"scan": {"oct":
// array}} gives "scan" and then "scan.oct". The prefix holds the path so far and is empty at the
// top, so top-level keys carry no leading dot.
void collectFields(const Value& v, const QString& prefix, std::vector<FieldEntry>& out, int depth) {
    constexpr std::size_t kMaxFields = 200;
    constexpr int kMaxDepth = 8;
    // The top dictionary has depth 0 and the test is "greater than", so dictionaries at depths 0
    // to 8 are opened. One at depth 9 is still listed by its parent, but its own keys are not. A
    // value that is no dictionary adds nothing here.
    if (!v.isDict() || depth > kMaxDepth) return;
    const ValueDict& d = v.asDict();
    // The limit counts the shared list, including what was in it before the walk, so when a nested
    // call reaches 200 entries the outer loops stop too.
    for (int i = 0; i < d.size() && out.size() < kMaxFields; ++i) {
        const QString path = prefix.isEmpty() ? d.keyAt(i) : prefix + QLatin1Char('.') + d.keyAt(i);
        // Both texts go into one arg call, so a key that contains "%2" is kept as text and not
        // filled in as a placeholder.
        out.push_back({QStringLiteral("%1 [%2]").arg(path, describe(d.valueAt(i))), d.valueAt(i)});
        collectFields(d.valueAt(i), path, out, depth + 1);
    }
}

}  // namespace

qorvex::Value Drops::_unwrap_qvd_mat_value(const Value& value) { return unwrapQvdMatValue(value); }

// ---- a dropped qvd or mat file's payload ---------------------------------------------

void Drops::_on_qvd_mat_drop_finished(const LoadResult& result, const LoadContext& ctx) {
    const QString path = ctx.file_path;
    const QString ext = ctx.ext.isEmpty() ? lowerExtension(path) : ctx.ext;
    // A result that is no dictionary becomes an empty payload. Its kind is then empty and its
    // "oct" null, so it ends at the field picker instead of failing here.
    const ValueDict payload = result.qvd_mat_drop.isDict() ? result.qvd_mat_drop.asDict() : ValueDict{};
    const Value kind = payload.value(QStringLiteral("kind"));
    const QString k = kind.isText() ? kind.asText() : QString();
    if (k == QLatin1String("error")) {
        // The file and the reader's reason follow the fixed text, so the user
        // learns which file failed and why.
        const Value reason = payload.value(QStringLiteral("reason"));
        m_status->showMessage(QStringLiteral("Failed to read %1 file '%2': %3")
                                       .arg(ext, QFileInfo(path).fileName(),
                                            reason.isText() ? reason.asText() : QStringLiteral("unknown reason")),
                                   STATUS_TIMEOUT_MS);
        return;
    }
    if (k == QLatin1String("unsupported")) {
        m_status->showMessage(QStringLiteral("Unrecognized data in %1 file").arg(ext), STATUS_TIMEOUT_MS);
        return;
    }
    if (k == QLatin1String("bare")) {
        _ask_qvd_mat_data_type(path, payload.value(QStringLiteral("value")));
        return;
    }
    const Value oct = payload.value(QStringLiteral("oct"));
    // The test looks at "oct" alone: a payload with just "octa" or "curve" also goes to the
    // picker, where the user names the field.
    if (oct.isNull()) {
        _select_qvd_mat_field(path, ext);
        return;
    }
    Value curve = payload.value(QStringLiteral("curve"));
    QString why;
    QString note;
    // A missing segmentation is no problem and leaves the note empty. A failed check fills in the
    // reason, which goes to both the log and the note.
    if (!curve.isNull() && !curveSetOfValue(curve, &why)) {
        // The volumes still load; a segmentation that is no curve set does not
        // take them down with it, and the outcome says it was left out.
        qCWarning(lcStrataView, "The segmentation of %s is not a curve set and is not loaded: %s", qUtf8Printable(path),
                  qUtf8Printable(why));
        curve = Value();
        note = QStringLiteral("segmentation not loaded: %1").arg(why);
    }
    // The items stand in the order OCT, OCTA, segmentation. A missing OCTA or a curve cleared
    // above becomes an empty item through itemOf.
    load_droped_file(path, GroupData{itemOf(oct), itemOf(payload.value(QStringLiteral("octa"))), itemOf(curve)}, note);
}

// ---- what a value is --------------------------------------------------------------------

void Drops::_ask_qvd_mat_data_type(const QString& file_path, const Value& value) {
    _prompt_dropped_value_data_type(qorvex::pyBasename(file_path), value, file_path);
}

// Decides by shape what one value is: a dictionary must be a segmentation, an array must be 3D,
// and the user confirms or names the type. An empty file path marks a workspace variable. False
// means refused, declined or cancelled; true for an OCT or OCTA volume from a file means that the
// load was handed on, not that it has finished.
bool Drops::_prompt_dropped_value_data_type(const QString& source_name, const Value& input, const QString& file_path,
                                                 const QString& workspace_var_name) {
    Value value = _unwrap_qvd_mat_value(input);
    if (value.isDict()) {
        if (const Value* inner = value.asDict().find(QStringLiteral("curve")); inner && inner->isDict()) {
            // The inner dictionary lives inside the value about to be overwritten, so it is copied
            // out first. Assigning straight from the pointer could release the source while it is
            // being read.
            const Value copy = *inner;
            value = copy;
        }
        // Checked before the question, so the user is not asked about a dictionary that cannot be
        // loaded.
        if (!qorvex::validate_curve(value)) {
            refuseValue(file_path, QStringLiteral("Invalid Segmentation Data"),
                        QStringLiteral("Variable '%1' is a dict but not valid segmentation data.\n"
                                       "Missing required fields for segmentation.")
                            .arg(source_name),
                        QStringLiteral("it is a dict but not valid segmentation data (fields are missing)"));
            return false;
        }
        const auto answer = qorvex::prompter().question(
            m_window, QStringLiteral("Load Segmentation Data"),
            QStringLiteral("Variable '%1' is segmentation data.\n\nLoad as segmentation?").arg(source_name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) return false;
        // The fields name the set only once it is installed.
        if (!_apply_curve_to_state(value, source_name)) return false;
        if (!file_path.isEmpty()) m_parts.loading.showPath(LoadKind::Seg, file_path);
        if (!workspace_var_name.isEmpty()) m_parts.workspace.showVariable(LoadKind::Seg, workspace_var_name);
        qCInfo(lcStrataView, "Loaded segmentation data from '%s'", qUtf8Printable(source_name));
        return true;
    }
    // An array value with a null pointer is refused here as well, which lets the lines below use
    // the array without another check.
    if (!value.isArray() || !value.asArray()) {
        refuseValue(file_path, QStringLiteral("Invalid Data Type"),
                    QStringLiteral("Variable '%1' has unsupported type.\nExpected: numpy.ndarray (3D) or "
                                   "dict (segmentation)\nGot: %2")
                        .arg(source_name, value.typeName()),
                    QStringLiteral("it holds a %1, not a 3D array or segmentation data").arg(value.typeName()));
        return false;
    }
    const ArrayPtr& array = value.asArray();
    // Exactly three dimensions are accepted: a single image of shape (512, 512) is refused as 2D,
    // and a 4D array is refused too, even if one of its axes has length 1.
    if (array->ndim() != 3) {
        refuseValue(file_path, QStringLiteral("Invalid Array Dimensions"),
                    QStringLiteral("Variable '%1' is not a 3D array.\nExpected: 3D array (frames, rows, "
                                   "cols)\nGot: %2D array with shape %3")
                        .arg(source_name)
                        .arg(array->ndim())
                        .arg(array->shapeText()),
                    QStringLiteral("it holds a %1D array of shape %2, not a 3D array").arg(array->ndim()).arg(array->shapeText()));
        return false;
    }
    const QString dtype = QString::fromLatin1(qorvex::dtypeName(array->dtype()));
    // A loaded OCT volume changes the wording only; the choices and their order stay the same,
    // because the answer is read by its index.
    const QString text =
        scan().oct_data
            ? QStringLiteral("OCT data is already loaded.\n\nVariable '%1' is a 3D array.\nShape: %2\nData type: %3\n\nLoad it as:")
                  .arg(source_name, array->shapeText(), dtype)
            : QStringLiteral("Variable '%1' is a 3D numpy array.\nShape: %2\nData type: %3\n\nWhich type of data is this?")
                  .arg(source_name, array->shapeText(), dtype);
    // The indices follow the list: 0 is OCT, 1 is OCTA and 2 is Seg. Cancel is 3 and, like -1,
    // falls through to the final return of false. A reordered list needs the tests below changed
    // with it.
    const int answer = qorvex::prompter().choose(
        m_window, QStringLiteral("Select Data Type"), text,
        {QStringLiteral("OCT"), QStringLiteral("OCTA"), QStringLiteral("Seg"), QStringLiteral("Cancel")}, -1);
    if (answer == 0 || answer == 1) {
        const QString kind = answer == 0 ? QStringLiteral("oct") : QStringLiteral("octa");
        // A workspace volume is already in memory and is installed at once, with the result passed
        // back. It can also throw ValueError, which is not caught here.
        if (file_path.isEmpty()) return _load_dropped_workspace_volume(value, workspace_var_name, kind);
        _load_qvd_mat_value(file_path, value, kind);
        return true;
    }
    if (answer == 2) return _load_strata_from_array(value, source_name, file_path, workspace_var_name);
    return false;
}

// The file path picks the channel: without one the full text appears in a warning dialog, and with
// one the short reason is noted for that file and no dialog opens from here. Callers therefore
// supply both wordings.
void Drops::refuseValue(const QString& file_path, const QString& title, const QString& text, const QString& reason) {
    if (file_path.isEmpty()) qorvex::prompter().warning(m_window, title, text);
    else noteDropNotLoaded(file_path, reason);
}

// ---- workspace volumes --------------------------------------------------------------------

bool Drops::_load_dropped_workspace_volume(const Value& input, const QString& var_name, const QString& data_kind) {
    if (!input.isArray()) throw qorvex::ValueError(QStringLiteral("the variable is %1, not an array").arg(input.typeName()));
    // The check below sees the sanitized volume, which is also the one installed, so the order of
    // these two steps matters.
    const ArrayPtr volume = sanitizeFloatVolume(input.asArray());
    if (const QString problem = volumeProblem(volume); !problem.isEmpty())
        throw qorvex::ValueError(QStringLiteral("the variable %1").arg(problem));
    const QString source = var_name.isEmpty() ? QStringLiteral("workspace") : var_name;
    QString status;
    if (data_kind == QLatin1String("oct")) {
        // Checked before the reset: a volume the window refuses loses nothing.
        const ScanState next = scan().fresh().withVolumes({.oct = volume, .resetFlattening = true});
        m_parts.resetForNewData();
        m_parts.store.install(next);
        if (!var_name.isEmpty()) m_parts.workspace.showVariable(LoadKind::Oct, var_name);
        status = QStringLiteral("Loaded OCT data from '%1'").arg(source);
        qCInfo(lcStrataView, "Loaded OCT data from variable: %s, shape: %s", qUtf8Printable(var_name),
               qUtf8Printable(volume->shapeText()));
    } else {
        // Unlike OCT, an OCTA volume joins what is loaded, so there is no reset in this branch.
        VolumeInstall install{.octa = volume};
        const ArrayPtr oct = scan().oct_data_raw;
        // The question comes up only when an OCT volume is loaded and the shapes differ. OCT of
        // (400, 512, 512) with OCTA of (200, 512, 512) asks; equal shapes go straight to the
        // install.
        if (oct && oct->shape() != volume->shape()) {
            // Noted before the question opens, because other events can run while the dialog waits
            // and may replace the data.
            const quint64 generation = m_parts.store.generation();
            if (!askOctaSizeMismatch(m_window, oct, volume)) {
                m_status->showMessage(QStringLiteral("OCTA not loaded: size does not match OCT"), STATUS_TIMEOUT_MS);
                return false;
            }
            // The user's consent concerned the volumes shown in the question. If the store has
            // moved on since, the answer no longer fits and nothing is installed.
            if (m_parts.store.generation() != generation) {
                qCWarning(lcStrataView, "OCTA variable %s not loaded: the data changed while the size question was open",
                          qUtf8Printable(source));
                m_status->showMessage(
                    QStringLiteral("OCTA not loaded from '%1': the data changed while the question was open").arg(source),
                    STATUS_TIMEOUT_MS);
                return false;
            }
            // Reached only after the user accepted the mismatch: the install then carries an
            // explicitly empty OCT, so two volumes of different shape are not kept side by side.
            install.oct = ArrayPtr{};
        }
        // A curve store of another size is rebuilt for the new volume.
        m_parts.store.install(scan().withVolumes(install));
        if (!var_name.isEmpty()) m_parts.workspace.showVariable(LoadKind::Octa, var_name);
        status = QStringLiteral("Loaded OCTA data from '%1'").arg(source);
        qCInfo(lcStrataView, "Loaded OCTA data from variable: %s, shape: %s", qUtf8Printable(var_name),
               qUtf8Printable(volume->shapeText()));
    }
    m_parts.transforms.showScanView();
    m_parts.transforms.showLimitsOfOctaAlone();
    m_parts.transforms.finishViewChange();
    m_status->showMessage(status, STATUS_CONFIRM_TIMEOUT_MS);
    return true;
}

// ---- label volumes -------------------------------------------------------------------------

bool Drops::_load_strata_from_array(const Value& array, const QString& source_name, const QString& file_path,
                                         const QString& workspace_var_name) {
    try {
        const QString permute = m_parts.transforms.permuteText();
        const QString flip = m_parts.transforms.flipText();
        // A value that is no array becomes a null pointer and is left to the check below, which
        // reports it like other unusable input.
        const ArrayPtr labels = array.isArray() ? array.asArray() : nullptr;
        // The expected size is passed on when an OCT or OCTA volume is loaded. With neither there
        // is nothing to match, and the labels are checked without a size.
        const std::optional<qorvex::VolumeSize> loaded =
            scan().oct_data_raw || scan().octa_data_raw ? std::optional(scan().volume_size) : std::nullopt;
        if (const std::optional<QString> error = labelArrayProblem(labels, loaded)) {
            const QString from = !file_path.isEmpty() ? file_path
                                 : !workspace_var_name.isEmpty() ? workspace_var_name
                                                                 : QStringLiteral("workspace");
            qCWarning(lcStrataView, "Cannot read '%s' as layer segmentation: %s (source: %s)", qUtf8Printable(source_name),
                      qUtf8Printable(*error), qUtf8Printable(from));
            refuseValue(file_path, QStringLiteral("Not Layer Segmentation Data"),
                        QStringLiteral("'%1' cannot be read as a layer segmentation:\n%2.\n\n"
                                       "Load OCT or OCTA volumes with the OCT or OCTA button instead.")
                            .arg(source_name, *error),
                        QStringLiteral("it cannot be read as a layer segmentation: %1").arg(*error));
            return false;
        }
        // The permute and flip texts were read from the view controls at the start, so the curves
        // are converted with the settings then shown.
        const qorvex::CurveSetPtr curve = convertArrayToCurveDict(labels, permute, flip);
        if (!curve) {
            qCCritical(lcStrataView, "Layer segmentation conversion returned no curve data for '%s' (shape %s, layers %d)",
                       qUtf8Printable(source_name), qUtf8Printable(labels->shapeText()), curveArrayLayerCount(labels));
            refuseValue(file_path, QStringLiteral("Conversion Failed"),
                        QStringLiteral("Could not convert '%1' to curve data.").arg(source_name),
                        QStringLiteral("it could not be converted to curve data"));
            return false;
        }
        // The store is updated before the fields below, so a conversion or an install that throws
        // leaves the old names in place.
        m_parts.store.install(scan().withCurveSet(curve));
        if (!file_path.isEmpty()) m_parts.loading.showPath(LoadKind::Seg, file_path);
        if (!workspace_var_name.isEmpty()) m_parts.workspace.showVariable(LoadKind::Seg, workspace_var_name);
        else m_parts.workspace.setTransferName(LoadKind::Seg, source_name);
        m_parts.transforms.showScanView();
        // With no volume to give the number of frames, it is taken from the first axis of the
        // curve set: a size of (200, 512, 512) shows 200 frames.
        if (!scan().hasVolume()) {
            m_parts.frames.showFrameCount(static_cast<int>((*curve->volume_size)[0]));
        }
        m_parts.transforms.finishViewChange();
        m_status->showMessage(QStringLiteral("Converted layer segmentation '%1' to curve data").arg(source_name),
                                 STATUS_TIMEOUT_MS);
        qCInfo(lcStrataView, "Converted '%s' (3D array) to curve data and loaded into StrataPanel",
               qUtf8Printable(source_name));
        return true;
    } catch (const std::exception& e) {
        // The channel follows the same rule as refuseValue, but a workspace variable gets a
        // critical dialog instead of a warning.
        qCCritical(lcStrataView, "Failed to convert 3D array to curve data: %s", e.what());
        if (!file_path.isEmpty()) {
            noteDropNotLoaded(file_path, QStringLiteral("it could not be converted to curve data: %1").arg(QString::fromUtf8(e.what())));
            return false;
        }
        qorvex::prompter().critical(m_window, QStringLiteral("Conversion Error"),
                                    QStringLiteral("Failed to convert variable '%1' to curve data:\n%2")
                                        .arg(source_name, QString::fromUtf8(e.what())));
        return false;
    }
}

// ---- field choice of a dropped file -----------------------------------------------------------

void Drops::_select_qvd_mat_field(const QString& file_path, const QString& ext) {
    const bool qvd = ext == QLatin1String(".qvd");
    // An unreadable file is noted before a read is started, so no picker opens for it.
    if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
        noteDropNotLoaded(file_path, problem);
        return;
    }
    // The read function captures just the path and the flag, not this object; the picker runs in
    // the second function, once the data is there.
    readThen(
        file_path,
        [file_path, qvd] { return qvd ? qorvex::FileIO::read_qvd_file(file_path) : Value(qorvex::FileIO::read_mat_file(file_path)); },
        [this, file_path, qvd](const Value& data) { _choose_qvd_mat_field(file_path, qvd, data); });
}

void Drops::_choose_qvd_mat_field(const QString& file_path, bool qvd, const Value& data) {
    std::vector<FieldEntry> fields;
    // A file that is one curve set as a whole is offered as such first.
    if (qorvex::validate_curve(data)) fields.push_back({QStringLiteral("(whole file) [curve set]"), data});
    // Starting at depth 0 with an empty prefix lists the file's own keys first. A whole-file entry
    // added above stays at index 0.
    collectFields(data, QString(), fields, 0);
    // Stays -1 when the file offers no fields, so the picker is skipped and the message below is
    // shown.
    int index = -1;
    if (!fields.empty()) {
        QStringList items;
        for (const FieldEntry& f : fields) items << f.label;
        index = qorvex::prompter().chooseItem(
            m_window, (qvd ? QStringLiteral("Load QVD Data - ") : QStringLiteral("Load MAT Data - ")) + qorvex::pyBasename(file_path),
            QStringLiteral("Field of %1 to load:").arg(qorvex::pyBasename(file_path)), items);
    }
    // Cancelling, an index outside the list and a field that holds null all end the same way. The
    // range test comes first, since the null test indexes the list.
    if (index < 0 || index >= static_cast<int>(fields.size()) || fields[static_cast<std::size_t>(index)].value.isNull()) {
        m_status->showMessage(QStringLiteral("No data field selected"), STATUS_TIMEOUT_MS);
        return;
    }
    _ask_qvd_mat_data_type(file_path, fields[static_cast<std::size_t>(index)].value);
}

// Fills exactly one item of the group. Any type other than "oct" and "octa" is taken as a
// segmentation.
void Drops::_load_qvd_mat_value(const QString& file_path, const Value& value, const QString& data_type) {
    const Value v = _unwrap_qvd_mat_value(value);
    GroupData group;
    if (data_type == QLatin1String("oct")) group.oct = itemOf(v);
    else if (data_type == QLatin1String("octa")) group.octa = itemOf(v);
    else group.seg = itemOf(v);
    load_droped_file(file_path, group);
}

// ---- image bundles -----------------------------------------------------------------------------

void Drops::_load_dropped_bundle(const QString& file_path) {
    // The refusal test comes before the file is touched, so a refused drop starts no read.
    if (dropLoadRefused(file_path)) return;
    if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
        noteDropNotLoaded(file_path, problem);
        return;
    }
    // The bundle's description is read off this thread; what it holds is
    // routed here.
    auto bundle = std::make_shared<qorvex::BundlePtr>();
    readThen(
        file_path,
        [file_path, bundle] {
            *bundle = qorvex::load_extension_data(file_path);
            return Value();
        },
        [this, file_path, bundle](const Value&) {
            // A bundle with a different layout goes straight to the field choice. One that shares
            // the layout is loaded as a group, unless no group can be built from it; then the user
            // chooses a field as well.
            if (!qorvex::shares_oct_layout(*bundle, APP_ID)) {
                qCInfo(lcStrataView, "StrataView: '%s' was written by %s, asking which field to load.", qUtf8Printable(file_path),
                       qUtf8Printable(qorvex::pyTextRepr(qorvex::ext_id_of(*bundle))));
                _load_foreign_bundle(file_path, *bundle);
                return;
            }
            if (const std::optional<GroupData> group = ownBundleGroup(*bundle)) load_droped_file(file_path, *group);
            else _load_foreign_bundle(file_path, *bundle);
        });
}

// Lets the user pick one field of the bundle and routes it by what routeForeignField makes of it:
// loaded as one kind of data, turned down with a note, or put to the data type question.
void Drops::_load_foreign_bundle(const QString& file_path, const qorvex::BundlePtr& bundle) {
    const qorvex::BundleFieldChoice choice = qorvex::select_bundle_field(
        m_window, bundle, file_path, QStringLiteral("Select Data Field - ") + qorvex::pyBasename(file_path));
    if (!choice.field) {
        m_status->showMessage(QStringLiteral("No data field selected"), STATUS_TIMEOUT_MS);
        return;
    }
    const qorvex::BundleField& field = *choice.field;
    qCInfo(lcStrataView, "StrataView: loading bundle field %s (%s) selected as '%s' from %s",
           qUtf8Printable(qorvex::pyTextRepr(field.name())), qUtf8Printable(field.content_kind()),
           qUtf8Printable(choice.selection), qUtf8Printable(file_path));
    // The field's payload is read on the load's thread.
    const auto loadAs = [&](GroupItem GroupData::*item) {
        GroupData group;
        group.*item = [bundle, &field] { return _unwrap_qvd_mat_value(field.payload()); };
        load_droped_file(file_path, group);
    };
    switch (routeForeignField(field)) {
    case ForeignFieldRoute::Segmentation: loadAs(&GroupData::seg); break;
    case ForeignFieldRoute::Label:
        noteDropNotLoaded(file_path,
                          QStringLiteral("'%1' holds label data, which this extension does not display").arg(field.name()));
        break;
    case ForeignFieldRoute::Octa: loadAs(&GroupData::octa); break;
    case ForeignFieldRoute::Oct: loadAs(&GroupData::oct); break;
    case ForeignFieldRoute::AskType:
        // The type question needs the value itself, for its shape and data type, so the payload is
        // read first and the question follows when it arrives.
        readThen(file_path, [bundle, &field] { return field.payload(); },
                 [this, file_path](const Value& value) { _ask_qvd_mat_data_type(file_path, value); });
        break;
    }
}
