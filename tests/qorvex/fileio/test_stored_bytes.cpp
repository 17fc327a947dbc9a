// A TIFF stack stored as is is read by the caller where the reader process
// says its bytes lie: what the reader says is checked against the file and
// the stack before a byte is read.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/stored_bytes.h"

#include <QFileInfo>

#include <functional>

using namespace qorvex;
using fileio_test::ramp;
using nlohmann::json;

namespace {

// Locates a written stack with the in-process decoder and keeps the answer as JSON in where, the
// form readStoredRuns takes. Both tests start from this true answer and the file it belongs to.
class StoredRunsTest : public fileio_test::ScratchTest {
protected:
    void SetUp() override {
        path = file(QStringLiteral("stack.tif"));
        FileIO::write_stack_image_file(path, volume);
        // Given a place for the runs, the decoder reports where the pixels lie and returns no
        // image; the checks below hold it to that before a test relies on located.
        const StackImage stack = fileio::readStackImageInProcess(path, {}, {}, &located);
        ASSERT_FALSE(stack.image);
        ASSERT_EQ(located.shape, volume->shape());
        where = {{"dtype", dtypeName(located.dtype)}, {"shape", located.shape}, {"pages", 6}, {"runs", located.runs}};
    }

    const ArrayPtr volume = ramp<std::uint16_t>({6, 700, 900});  // 1.2 MB pages, in several strips each
    QString path;
    fileio::StoredRuns located;
    json where;
};

TEST_F(StoredRunsTest, TheStackIsReadWholeAndItsPagesHandedOverInOrder) {
    std::vector<int> percents;
    std::int64_t pagesHanded = 0;
    const ArrayPtr read = fileio::readStoredRuns(path, where, [&](int percent, const QString&) { percents.push_back(percent); },
                                                 [&](const NdArray& part, std::int64_t firstRow) {
                                                     // Parts are whole pages: rows start at 0, and
                                                     // pagesHanded is the page at which the next part
                                                     // must begin, so a skipped or repeated page shows as
                                                     // a mismatch.
                                                     EXPECT_EQ(firstRow, 0);
                                                     EXPECT_TRUE(arraysEqual(part, *volume->slice(0, pagesHanded, pagesHanded + part.dim(0))));
                                                     pagesHanded += part.dim(0);
                                                 });
    ASSERT_TRUE(read);
    EXPECT_TRUE(arraysEqual(*read, *volume));
    EXPECT_EQ(pagesHanded, 6);
    // One report for each page, rounded down: page 1 of 6 is 16.7 and gives 16, page 5 is 83.3 and
    // gives 83.
    EXPECT_EQ(percents, (std::vector<int>{16, 33, 50, 66, 83, 100}));
}

TEST_F(StoredRunsTest, WhereTheReaderSaysTheBytesLieIsCheckedFirst) {
    const std::uint64_t fileSize = static_cast<std::uint64_t>(QFileInfo(path).size());
    const json first = where["runs"][0];
    // A run is an offset and a byte count.
    const std::uint64_t firstBytes = first[1];
    // Each entry spoils one thing in a copy of the true answer. The first run, moved to half its
    // length before the file's end, reaches past it; 7 pages would need 7 x 1,260,000 = 8,820,000
    // bytes where the runs hold 7,560,000.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> lies{
        {"a run past the file's end", [&](json& w) { w["runs"][0][0] = fileSize - firstBytes / 2; }},
        {"a run onto another", [&](json& w) { w["runs"][1][0] = first[0].get<std::uint64_t>() + 1; }},
        {"a run left out", [](json& w) { w["runs"].erase(w["runs"].size() - 1); }},
        {"a run too many", [&](json& w) { w["runs"].push_back(json::array({0, 8})); }},
        {"an empty run", [](json& w) { w["runs"].push_back(json::array({0, 0})); }},
        {"a negative offset", [](json& w) { w["runs"][0][0] = -8; }},
        {"no runs", [](json& w) { w.erase("runs"); }},
        {"a larger shape", [](json& w) { w["shape"][0] = 7; }},
        {"a shape of rank 1", [](json& w) { w["shape"] = json::array({100}); }},
        {"a wider type", [](json& w) { w["dtype"] = "uint32"; }},
        {"pages that do not divide it", [](json& w) { w["pages"] = 11; }},
        {"no pages", [](json& w) { w["pages"] = 0; }},
        {"pages that are no number", [](json& w) { w["pages"] = "six"; }},
        {"a type that is no name", [](json& w) { w["dtype"] = 2; }},
    };
    for (const auto& [lie, make] : lies) {
        json told = where;
        make(told);
        try {
            fileio::readStoredRuns(path, told, {}, {});
            ADD_FAILURE() << lie << " was read";
        } catch (const ValueError& e) {
            // Values of the wrong JSON type must end in this same ValueError; a JSON library
            // exception would escape the handler and fail the test.
            EXPECT_TRUE(e.message().contains("the reader sent a volume it cannot have found")) << lie << ": " << e.message().toStdString();
        }
    }
}

}  // namespace
