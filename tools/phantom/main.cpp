// strataview-phantom: writes a synthetic OCT sample set.
//   strataview-phantom <folder> [--stem NAME] [--frames N] [--rows N] [--ascans N]
//                      [--dtype uint8|uint16|float32] [--octa] [--seed N] [--raw]

#include "phantom.h"

#include <QCoreApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <exception>

// Builds the option list from sampleOptions, turns the parsed values into PhantomOptions, then
// generates and writes. A thrown std::exception ends as a message on stderr and exit code 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a synthetic OCT volume with its ground-truth boundaries."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where the files go."));
    const QCommandLineOption stem(QStringLiteral("stem"), QStringLiteral("File name stem."), QStringLiteral("name"), QStringLiteral("phantom"));
    // Fetched before the options are declared because its sizes and seed become their default
    // texts. The element type's default is the separate literal uint16 below.
    const strataview::phantom::PhantomOptions sample = strataview::phantom::sampleOptions();
    const QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Frames."), QStringLiteral("n"), QString::number(sample.frames));
    const QCommandLineOption rows(QStringLiteral("rows"), QStringLiteral("Depth rows."), QStringLiteral("n"), QString::number(sample.rows));
    const QCommandLineOption ascans(QStringLiteral("ascans"), QStringLiteral("A-scans per frame."), QStringLiteral("n"), QString::number(sample.ascans));
    const QCommandLineOption dtype(QStringLiteral("dtype"), QStringLiteral("uint8, uint16 or float32."), QStringLiteral("type"), QStringLiteral("uint16"));
    const QCommandLineOption octa(QStringLiteral("octa"), QStringLiteral("Also write an OCTA volume."));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed."), QStringLiteral("n"), QString::number(sample.seed));
    const QCommandLineOption raw(QStringLiteral("raw"),
                                 QStringLiteral("Also write the raw .img/.seg files that samples/loaders/phantom_raw.py reads."));
    parser.addOptions({stem, frames, rows, ascans, dtype, octa, seed, raw});
    parser.process(app);
    // showHelp ends the process with code 2 and does not return, so positionalArguments().front()
    // below has an element to read.
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);
    try {
        strataview::phantom::PhantomOptions o = sample;
        // toLongLong yields 0 for text that is not a number, and make_phantom rejects 0 for each
        // of the three sizes.
        o.frames = parser.value(frames).toLongLong();
        o.rows = parser.value(rows).toLongLong();
        o.ascans = parser.value(ascans).toLongLong();
        const auto d = qorvex::dtypeFromName(parser.value(dtype).toStdString());
        if (!d) throw std::runtime_error("unknown element type");
        o.dtype = *d;
        // Replaces the sample's octa = true, so a run without --octa writes no OCTA volume.
        o.octa = parser.isSet(octa);
        o.seed = parser.value(seed).toUInt();
        const auto phantom = strataview::phantom::make_phantom(o);
        const QString folder = parser.positionalArguments().front();
        const auto files = strataview::phantom::write_phantom_files(phantom, folder, parser.value(stem));
        if (parser.isSet(raw)) strataview::phantom::write_phantom_raw_files(phantom, folder, parser.value(stem));
        // Printed after the last write, so a run that fails while generating or writing puts no
        // path on stdout.
        std::printf("%s\n", qPrintable(files.tiff));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strataview-phantom: %s\n", e.what());
        return 1;
    }
}
