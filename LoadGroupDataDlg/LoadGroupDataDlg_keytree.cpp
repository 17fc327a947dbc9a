// Key tree lines and key paths of the field picker: writing the lines of a
// nested dictionary and reading depth, key and key path back from the text.

#include "LoadGroupDataDlg/LoadGroupDataDlg.h"

#include "qorvex/core/dtype.h"
#include "qorvex/core/pytext.h"

#include <algorithm>

namespace {

// The writer and the reader of tree lines share these literals, and the reader finds the depth by
// comparing whole four-unit slices with them, so a changed spelling must change on both sides at
// once.
const QString kPipeUnit = QStringLiteral("│   ");
const QString kBlankUnit = QStringLiteral("    ");
const QString kTee = QStringLiteral("├── ");
const QString kCorner = QStringLiteral("└── ");
// Each icon carries its trailing blank. Removing the icon takes that blank along, which matters
// because the first blank left in the text ends the key.
const QString kDictIcon = QStringLiteral("🗄️ ");
const QString kValueIcon = QStringLiteral("🔢 ");
constexpr int kUnitLength = 4;  // every indent unit and glyph is four UTF-16 units

// Python's str.isspace: Unicode white space plus the information separators.
bool isPySpace(QChar c) { return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f); }

QString pyStrip(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isPySpace(text[begin])) ++begin;
    while (end > begin && isPySpace(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

QString arrayText(const qorvex::NdArray& a) {
    return QStringLiteral("array(shape=%1, dtype=%2)").arg(a.shapeText(), QLatin1String(qorvex::dtypeName(a.dtype())));
}

// Declared ahead because pyStr and pyRepr call each other for nested containers.
QString pyRepr(const qorvex::Value& v);

// Python's str of a value: texts as they are, containers with their items' repr.
QString pyStr(const qorvex::Value& v) {
    using Kind = qorvex::Value::Kind;
    if (v.isNull()) return QStringLiteral("None");
    switch (v.kind()) {
    case Kind::Bool: return v.asBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int: return QString::number(v.asInt());
    case Kind::Double: return qorvex::pyFloatStr(v.asDouble());
    case Kind::Text: return v.asText();
    case Kind::Array: return arrayText(*v.asArray());
    case Kind::List: {
        QStringList items;
        for (const auto& item : v.asList()) items << pyRepr(item);
        return u'[' + items.join(QLatin1String(", ")) + u']';
    }
    case Kind::Dict: {
        const auto& d = v.asDict();
        QStringList items;
        for (int i = 0; i < d.size(); ++i) items << qorvex::pyTextRepr(d.keyAt(i)) + QLatin1String(": ") + pyRepr(d.valueAt(i));
        return u'{' + items.join(QLatin1String(", ")) + u'}';
    }
    case Kind::Null: break;
    }
    return QStringLiteral("None");
}

QString pyRepr(const qorvex::Value& v) { return v.isText() ? qorvex::pyTextRepr(v.asText()) : pyStr(v); }

bool isArray(const qorvex::Value& v) { return v.isArray() && v.asArray(); }

// The depth of `line` and the number of UTF-16 units its indent and glyph take.
int treeDepth(const QString& line) {
    int depth = 0;
    qsizetype pos = 0;
    while (true) {
        // Past the end of the line mid() gives a short or empty view, which equals no unit, so the
        // loop ends without a length test.
        const QStringView unit = QStringView(line).mid(pos, kUnitLength);
        if (unit != kPipeUnit && unit != kBlankUnit) break;
        ++depth;
        pos += kUnitLength;
    }
    const QStringView glyph = QStringView(line).mid(pos, kUnitLength);
    // The glyph counts as one level because children of a root line have a glyph but no indent
    // unit: "├── b" has depth 0 + 1 = 1, and "│   └── c" has 1 + 1 = 2.
    if (glyph == kTee || glyph == kCorner) ++depth;
    return depth;
}

}  // namespace

// Appends one line per entry, parents directly before their children. _build_key_path relies on
// this order when it searches upwards for ancestors. For {a: {b: {c: 1}, d: 2}} the lines, without
// icons and summaries, are "a", "├── b", "│   └── c" and "└── d". `keys` is not cleared first.
void LoadGroupDataClass::_extract_keys_recursive(const qorvex::ValueDict& data, QStringList& keys, int depth,
                                                 const QStringList& parent_prefixes) {
    const QString indent = parent_prefixes.join(QString());
    const int n = data.size();
    for (int i = 0; i < n; ++i) {
        const bool last = i == n - 1;
        const QString& key = data.keyAt(i);
        const qorvex::Value& value = data.valueAt(i);
        const QString glyph = depth == 0 ? QString() : (last ? kCorner : kTee);
        QString icon;
        QString summary;
        if (isArray(value)) {
            const auto& a = *value.asArray();
            icon = depth > 0 ? kValueIcon : QString();
            summary = QStringLiteral(" [array %1, %2]").arg(QLatin1String(qorvex::dtypeName(a.dtype())), a.shapeText());
        } else if (value.isDict()) {
            icon = depth == 0 ? kDictIcon : QString();
            summary = QStringLiteral(" [dict, %1 items]").arg(value.asDict().size());
        } else {
            icon = depth > 0 ? kValueIcon : QString();
            const QString type = value.isNull() ? QStringLiteral("NoneType") : value.typeName();
            summary = QLatin1String(" [") + type + QLatin1String(", ") + pyStr(value) + u']';
        }
        // The summary begins with a blank, which is where _extract_key_from_tree_line ends the
        // key.
        keys << indent + glyph + icon + key + summary;
        if (value.isDict()) {
            QStringList prefixes = parent_prefixes;
            // Root lines have no glyph, so their children get no indent unit. Below that, an entry
            // with later siblings passes on a pipe that connects them across its children, while
            // the last one passes on blanks.
            if (depth > 0) prefixes << (last ? kBlankUnit : kPipeUnit);
            _extract_keys_recursive(value.asDict(), keys, depth + 1, prefixes);
        }
    }
}

int LoadGroupDataClass::_calculate_tree_depth(const QString& line) { return treeDepth(line); }

// Undoes the decoration added by _extract_keys_recursive: "│   └── 🔢 c [...]" becomes "c [...]"
// and then "c".
QString LoadGroupDataClass::_extract_key_from_tree_line(const QString& line) {
    QString text = line;
    for (const QString* piece : {&kPipeUnit, &kBlankUnit, &kTee, &kCorner, &kDictIcon, &kValueIcon})
        text.remove(*piece);
    text = pyStrip(text);
    const qsizetype blank = text.indexOf(u' ');
    // A text without a blank has no summary and is returned whole.
    return blank < 0 ? text : text.left(blank);
}

QString LoadGroupDataClass::_build_key_path(int current_index, const QString& current_key, int current_depth,
                                            const QStringList& string_list) {
    if (current_depth == 0) return current_key;
    QStringList path;
    // An index past the end starts the search at the last row. The row at current_index itself is
    // not looked at, since its key comes in as current_key.
    const qsizetype start = std::min<qsizetype>(current_index, string_list.size());
    for (qsizetype row = start - 1; row >= 0; --row) {
        const QString& line = string_list[row];
        const int depth = treeDepth(line);
        // Rows at the same depth or deeper are siblings or their descendants. With the lines a, b,
        // c, d above, d at depth 1 skips c (2) and b (1) and reaches a (0), giving "a.d".
        if (depth >= current_depth) continue;
        const QString key = _extract_key_from_tree_line(line);
        if (key.isEmpty()) continue;
        path.prepend(key);
        // Lowering the depth makes the next match a parent of the one just found: c at depth 2
        // takes b, then a, giving "a.b.c". A row with an empty key is passed over before this step
        // and leaves the depth as it was.
        current_depth = depth;
        if (current_depth == 0) break;
    }
    path << current_key;
    return path.join(u'.');
}

// Follows the path one dictionary per part. A missing key, or a value that is no dictionary while
// parts remain, gives no value. The pointer walks within `data`, and just the value at the end is
// copied out.
std::optional<qorvex::Value> LoadGroupDataClass::_get_nested_value(const qorvex::Value& data, const QString& key_path) {
    const qorvex::Value* current = &data;
    for (const QString& key : key_path.split(u'.')) {
        if (!current->isDict()) return std::nullopt;
        current = current->asDict().find(key);
        if (!current) return std::nullopt;
    }
    return *current;
}
