/*
 * Keeps one folder per application key in an INI file and hands it back for the next dialog. Both
 * public functions open a fresh QSettings on iniPath() for each call, so nothing is cached here,
 * and g_mutex covers the path and the settings access together. A stored folder is checked again
 * on reading, since it may have gone.
 */
#include "qorvex/utils/last_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

namespace qorvex {

namespace {

QMutex g_mutex;
QString g_iniPath;  // empty: the user's configuration folder

// Reads g_iniPath, so the caller must hold g_mutex.
QString iniPath() {
    if (!g_iniPath.isEmpty()) return g_iniPath;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("qorvex/last_folders.ini"));
}

QString settingsKey(const QString& appId) {
    // Keys of QSettings treat '/' and '\' as group separators.
    QString key = appId;
    // Keys that differ just in these characters share one entry: "a/b" and "a_b" both become
    // "folders/a_b".
    key.replace(u'/', u'_').replace(u'\\', u'_');
    return QStringLiteral("folders/") + (key.isEmpty() ? QStringLiteral("_") : key);
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

QString last_folder(const QString& appId, const QString& fallback) {
    QMutexLocker lock(&g_mutex);
    QSettings settings(iniPath(), QSettings::IniFormat);
    const QString stored = settings.value(settingsKey(appId)).toString();
    if (isFolder(stored)) return stored;
    if (isFolder(fallback)) return fallback;
    return QDir::homePath();
}

QString remember_file(const QString& appId, const QString& path) {
    if (path.isEmpty()) return QString();
    const QFileInfo fi(path);
    const QString folder = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
    if (!isFolder(folder)) return QString();
    QMutexLocker lock(&g_mutex);
    QSettings settings(iniPath(), QSettings::IniFormat);
    // Loading again from the same folder writes nothing.
    if (settings.value(settingsKey(appId)).toString() == folder) return folder;
    settings.setValue(settingsKey(appId), folder);
    settings.sync();
    return folder;
}

LastFolderStoreOverride::LastFolderStoreOverride(const QString& iniPath) {
    QMutexLocker lock(&g_mutex);
    // The previous path comes back on destruction, so nested overrides must end in reverse order.
    m_previous = g_iniPath;
    g_iniPath = iniPath;
}

LastFolderStoreOverride::~LastFolderStoreOverride() {
    QMutexLocker lock(&g_mutex);
    g_iniPath = m_previous;
}

}  // namespace qorvex
