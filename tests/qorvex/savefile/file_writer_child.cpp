// Writes one file in a process of its own, for the save tests:
//   file_writer_child <writer> <path> <frames> [<file size limit in bytes>]
// with the noise volume of that many frames. Exit code 0: saved; 1: the
// writer failed (its message on standard error); 2: bad arguments.

#include "writer_kinds.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include <sys/resource.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const WriterKind* kind = args.size() >= 4 ? writerKind(args[1]) : nullptr;
    if (!kind) {
        std::fputs("usage: file_writer_child <writer> <path> <frames> [<file size limit>]\n", stderr);
        return 2;
    }
    if (args.size() >= 5) {
        const rlim_t bytes = args[4].toULongLong();
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    }
    try {
        kind->write(args[2], noiseVolume(args[3].toLongLong(), 7));
        return 0;
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        return 1;
    }
}
