#pragma once
// The one way a user file is replaced: written whole beside its target, then
// put in its place, so that a failed save leaves the previous file as it was.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

namespace qorvex::fileio {

// The constructor follows a symbolic link to the file it names (the link
// stays and goes on naming the new file), removes temporary files that a
// writer stopped by a crash or a kill left beside the target, and creates the
// temporary file with the mode (and, where allowed, the owner and group) of
// the file it will replace; a name that was not valid UTF-8 and reached here
// decoded is refused, as the path text names another file. A writer writes
// tempPath(), by path where a library opens the file itself, checks every
// write and the close, and calls commit(): the temporary file is flushed to
// disk, renamed over the target, and the folder is flushed. Without commit()
// the temporary file is removed.
// Failures are HostErrors naming the target and the reason.
class AtomicTarget {
public:
    explicit AtomicTarget(const QString& target);
    ~AtomicTarget();
    AtomicTarget(const AtomicTarget&) = delete;
    AtomicTarget& operator=(const AtomicTarget&) = delete;

    const QString& tempPath() const { return m_temp; }
    QByteArray tempPathBytes() const;
    // A further empty temporary file beside the target, readable by the
    // owner only, for a writer that stages part of its output; it is removed
    // with this object, whether the save was committed or not.
    QString scratchPath();
    void commit();

private:
    QString m_target;     // as given, for messages
    QString m_resolved;   // the file that is replaced (links followed)
    QString m_temp;
    QStringList m_scratch;
    bool m_done = false;
};

// Replaces the content of the file at `path` with `size` bytes, checking
// every write and the close; failures name `target`.
void writeFileBytes(const QString& path, const char* data, std::size_t size, const QString& target);

// "Cannot write '<target>': <why>"
QString cannotWrite(const QString& target, const QString& why);

}  // namespace qorvex::fileio
