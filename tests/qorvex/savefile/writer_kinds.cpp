/*
 * Pairs each file writer with the reader that undoes it, and supplies the volumes and the
 * comparison for a round trip. Both halves of an entry must use the same keys, such as "oct" or
 * FIELD_OCT, or the reader will not find what the writer stored. A volume from noiseVolume goes
 * through write, comes back through readBack and is compared with sameArray.
 */
#include "writer_kinds.h"

#include "qorvex/plot/stack_writer.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"

#include <random>

using namespace qorvex;

// The table is built on the first call and then kept until the program ends, so pointers handed
// out by writerKind stay valid.
const std::vector<WriterKind>& writerKinds() {
    static const std::vector<WriterKind> kinds{
        {"mat",
         [](const QString& path, const ArrayPtr& v) { FileIO::write_mat_file(path, ValueDict{{"oct", Value(v)}}); },
         [](const QString& path) { return FileIO::read_mat_file(path).value("oct").asArray(); }},
        // A volume inside a structure: matio writes it, staged in a file of its own.
        {"mat_struct",
         [](const QString& path, const ArrayPtr& v) {
             // Two levels deep, "oct" then "volume"; the reader below walks the same two keys.
             FileIO::write_mat_file(path, ValueDict{{"oct", Value(ValueDict{{"volume", Value(v)}})}});
         },
         [](const QString& path) { return FileIO::read_mat_file(path).value("oct").asDict().value("volume").asArray(); }},
        {"qvd",
         [](const QString& path, const ArrayPtr& v) { FileIO::write_qvd_file(path, Value(ValueDict{{"oct", Value(v)}})); },
         [](const QString& path) { return FileIO::read_qvd_file(path).asDict().value("oct").asArray(); }},
        {"bundle",
         [](const QString& path, const ArrayPtr& v) {
             save_extension_data(make_bundle({BundleField(FIELD_OCT, "data", Value(v))}, "save_test", "OCT"), path,
                                 "save_test");
         },
         [](const QString& path) { return bundle_field(load_extension_data(path), FIELD_OCT)->payload().asArray(); }},
        {"tiff",
         [](const QString& path, const ArrayPtr& v) {
             plot::StackWriteRequest request;
             request.volume = v;
             // These levels span the whole uint8 range, which is the range noiseVolume fills.
             request.levels = plot::Levels{0.0, 255.0};
             plot::writeTiffStack(path, request);
         },
         [](const QString& path) { return FileIO::read_stack_image_file(path).image; }},
    };
    return kinds;
}

// Gives null for an unknown name. The table owns the entry, so the caller must not delete it.
const WriterKind* writerKind(const QString& name) {
    for (const auto& k : writerKinds())
        if (k.name == name) return &k;
    return nullptr;
}

// The same seed gives the same bytes on every platform, since the standard fixes the output of
// mt19937. One frame is 64 * 256 = 16384 bytes, so 10 frames take 163840.
ArrayPtr noiseVolume(std::int64_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> values(static_cast<std::size_t>(frames * 64 * 256));
    // Keeps the top 8 of the 32 random bits: 0xAB123456 becomes 0xAB.
    for (auto& v : values) v = static_cast<std::uint8_t>(random() >> 24);
    return NdArray::fromVector<std::uint8_t>({frames, 64, 256}, values);
}

// Two null arrays do not count as equal. The values are read as uint8, so this is for uint8
// volumes.
bool sameArray(const ArrayPtr& a, const ArrayPtr& b) {
    return a && b && a->dtype() == b->dtype() && a->shape() == b->shape() &&
           a->toVector<std::uint8_t>() == b->toVector<std::uint8_t>();
}
