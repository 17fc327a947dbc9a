/*
 * Turns settings.ini into the ending lists, dialog filters and OCT-to-OCTA pairs of the main
 * window. readDataPairs hands the file's text to IniDocument::parse and then overwrites a copy of
 * the caller's settings one list at a time. A failure on the way is thrown as an exception and
 * ends as the result's error text, so lists replaced before it stay replaced and the rest keep
 * their start values. The bundle endings are merged after the try block, and so on success and
 * failure alike.
 */
#include "StrataViewSettings.h"


#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <stdexcept>

namespace {

QString filterText(const QString& title, const QStringList& endings) {
    QStringList patterns;
    for (const auto& e : endings) patterns << u'*' + e;
    return title + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(");;All Files (*)");
}

[[noreturn]] void parseError(int lineNo, const QString& why) {
    throw std::runtime_error(QStringLiteral("line %1: %2").arg(lineNo).arg(why).toStdString());
}

// Empty parts are kept because readDataPairs pairs OCT and OCTA endings by position: ".foct,,.img"
// gives three entries, so ".img" stays at index 2. The key is used for the error text alone.
QStringList endingsOf(const std::optional<QString>& value, const char* key) {
    if (!value) throw std::runtime_error(QStringLiteral("no option '%1' in section 'DATA_PAIRS'").arg(key).toStdString());
    return value->toLower().split(u',', Qt::KeepEmptyParts);
}

}  // namespace

const DataPairsSettings& defaultDataPairs() {
    static const DataPairsSettings defaults{
        {".foct", ".dcm", ".img", ".mat", ".tif", ".tiff"},
        {".ssada", ".dcm", ".img", ".mat", ".tif", ".tiff"},
        {".json"},
        QStringLiteral("OCT Files (*.foct *.oct *.dcm *.img *.mat *.tif *.tiff);;All Files (*)"),
        QStringLiteral("OCTA Files (*.ssada *.octa *.dcm *.img *.mat *.tif *.tiff);;All Files (*)"),
        QStringLiteral("Segmentation Files (*.json *.dcm *.mat);;All Files (*)"),
        {{".foct", ".ssada"}},
    };
    return defaults;
}

IniDocument IniDocument::parse(const QString& text) {
    IniDocument doc;
    const auto lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        const QString stripped = line.trimmed();
        const int lineNo = i + 1;
        if (stripped.isEmpty() || stripped.startsWith(u'#') || stripped.startsWith(u';')) continue;
        // Tests the untrimmed line. Blank and comment lines have been skipped by now, so front()
        // has a character to read and an indented comment is accepted.
        if (line.front().isSpace()) parseError(lineNo, QStringLiteral("unexpected indented line"));
        // The size test sends "[]" on to the key check below, which rejects it for having no
        // separator.
        if (stripped.startsWith(u'[') && stripped.endsWith(u']') && stripped.size() > 2) {
            const QString name = stripped.mid(1, stripped.size() - 2);
            for (const auto& s : doc.m_sections)
                if (s.name == name) parseError(lineNo, QStringLiteral("section '%1' already exists").arg(name));
            doc.m_sections.push_back({name, {}});
            continue;
        }
        // The earlier of '=' and ':' splits the line, and a missing one counts as the line's
        // length. "a:b=c" gives key "a" and value "b=c"; a line with neither gives sep ==
        // line.size() and fails below.
        const auto sep = std::min<qsizetype>(line.indexOf(u'=') < 0 ? line.size() : line.indexOf(u'='),
                                             line.indexOf(u':') < 0 ? line.size() : line.indexOf(u':'));
        const QString key = line.left(sep).trimmed().toLower();
        if (sep == line.size() || key.isEmpty()) parseError(lineNo, QStringLiteral("not a key with a value"));
        if (doc.m_sections.empty()) parseError(lineNo, QStringLiteral("text before the first section header"));
        auto& items = doc.m_sections.back().items;
        for (const auto& [k, v] : items)
            if (k == key) parseError(lineNo, QStringLiteral("option '%1' already exists").arg(key));
        items.emplace_back(key, line.mid(sep + 1).trimmed());
    }
    return doc;
}

bool IniDocument::hasSection(const QString& section) const {
    return std::any_of(m_sections.begin(), m_sections.end(), [&](const Section& s) { return s.name == section; });
}

std::optional<QString> IniDocument::value(const QString& section, const QString& key) const {
    for (const auto& s : m_sections) {
        if (s.name != section) continue;
        for (const auto& [k, v] : s.items)
            if (k == key.toLower()) return v;
    }
    return std::nullopt;
}

DataPairsReadResult readDataPairs(const QString& path, const DataPairsSettings& start,
                                  const QStringList& bundleExtensions) {
    DataPairsReadResult result{start, std::nullopt};
    auto& s = result.settings;
    try {
        QString text;
        QFile file(path);
        // A file that cannot be opened leaves the text empty, which parses to no sections and
        // fails at the section check.
        if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
        const auto doc = IniDocument::parse(text);
        if (!doc.hasSection("DATA_PAIRS")) throw std::runtime_error("no section 'DATA_PAIRS'");
        s.oct_file_extensions = endingsOf(doc.value("DATA_PAIRS", "OCTExtensions"), "octextensions");
        s.oct_file_filters = filterText(QStringLiteral("OCT Files"), s.oct_file_extensions);
        s.octa_file_extensions = endingsOf(doc.value("DATA_PAIRS", "OCTAExtensions"), "octaextensions");
        s.octa_file_filters = filterText(QStringLiteral("OCTA Files"), s.octa_file_extensions);
        s.seg_file_extensions = endingsOf(doc.value("DATA_PAIRS", "SegExtensions"), "segextensions");
        s.seg_file_filters = filterText(QStringLiteral("Segmentation Files"), s.seg_file_extensions);

        std::vector<std::pair<QString, QString>> pairs;
        const auto n = std::min(s.oct_file_extensions.size(), s.octa_file_extensions.size());
        for (qsizetype i = 0; i < n; ++i) {
            const auto& oct = s.oct_file_extensions[i];
            // A repeated OCT ending keeps its first place but takes the last partner: ".img,.img"
            // against ".a,.b" gives the single pair .img to .b. Endings past the shorter list get
            // no pair.
            auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == oct; });
            if (it == pairs.end()) pairs.emplace_back(oct, s.octa_file_extensions[i]);
            else it->second = s.octa_file_extensions[i];
        }
        s.data_extension_pairs = std::move(pairs);
    } catch (const std::exception& e) {
        result.error = QString::fromStdString(e.what());
    }
    QStringList merged;
    // Keeps the first occurrence of each ending, so the file's order comes before the bundle
    // endings.
    for (const auto& e : s.seg_file_extensions + bundleExtensions)
        if (!merged.contains(e)) merged << e;
    s.seg_file_extensions = merged;
    s.seg_file_filters = filterText(QStringLiteral("Segmentation Files"), s.seg_file_extensions);
    return result;
}

QString settingsIniPath() {
    // Looks up the shared library that contains this function, so the path does not depend on the
    // executable or the working directory. On failure the empty path reads as a missing file.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&settingsIniPath), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/settings.ini");
}
