#pragma once
// settings.ini: the file-name endings that mark OCT, OCTA and segmentation
// files, the open-dialog filters made from them and the OCT-to-OCTA pairing.
//
// INI rules: "[SECTION]" headers matched exactly; "key = value" or
// "key: value" with keys matched without regard to case; the value is the rest
// of the line, trimmed (";" or "#" after it stay part of it); lines starting
// with "#" or ";" are comments. Text before the first section, a duplicate
// section or key, an indented line or any other kind of line fails the read.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

struct DataPairsSettings {
    QStringList oct_file_extensions;
    QStringList octa_file_extensions;
    QStringList seg_file_extensions;
    QString oct_file_filters;
    QString octa_file_filters;
    QString seg_file_filters;
    std::vector<std::pair<QString, QString>> data_extension_pairs;  // insertion order
};

// The built-in values that stand for everything the file does not give.
const DataPairsSettings& defaultDataPairs();

class IniDocument {
public:
    // Throws std::runtime_error naming the line that cannot be parsed.
    static IniDocument parse(const QString& text);
    bool hasSection(const QString& section) const;
    std::optional<QString> value(const QString& section, const QString& key) const;

private:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> items;  // keys lower-cased
    };
    std::vector<Section> m_sections;
};

struct DataPairsReadResult {
    DataPairsSettings settings;
    std::optional<QString> error;  // why the read failed; the settings then hold what was read before
};

// Reads `path` (a missing file counts as a file without sections) starting
// from `start`, then always adds the image-bundle endings to the segmentation
// list and rebuilds its filter.
DataPairsReadResult readDataPairs(const QString& path, const DataPairsSettings& start,
                                  const QStringList& bundleExtensions);

// settings.ini beside the main-window library.
QString settingsIniPath();
