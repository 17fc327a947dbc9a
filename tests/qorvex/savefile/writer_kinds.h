#pragma once
// The writers that replace user files, by name, for the save tests and their
// child process: each writes a volume to a path and reads it back.

#include "qorvex/core/ndarray.h"

#include <QString>

#include <functional>
#include <vector>

struct WriterKind {
    QString name;
    std::function<void(const QString& path, const qorvex::ArrayPtr& volume)> write;
    // The volume as the file holds it.
    std::function<qorvex::ArrayPtr(const QString& path)> readBack;
};

const std::vector<WriterKind>& writerKinds();
const WriterKind* writerKind(const QString& name);

// A uint8 volume of `frames` x 64 x 256 that does not compress.
qorvex::ArrayPtr noiseVolume(std::int64_t frames, unsigned seed);

bool sameArray(const qorvex::ArrayPtr& a, const qorvex::ArrayPtr& b);
