/*
 * Checks how completePartnerFiles finds the OCTA and segmentation files beside an OCT file. The
 * end of the OCT name is compared with the suffix pairs; the part before it, or the whole name
 * when no suffix fits, is the stem to which the other suffixes are added. The tests create their
 * files in the scratch folder first, because a partner counts just when it exists on disk.
 */
#include "loading/partner_files.h"
#include "scratch.h"

#include <QDateTime>
#include <QDir>

using namespace strataview::loading;

namespace {

const SuffixPairs kPairs{{".foct", ".ssada"}, {".oct", ".octa"}, {"_oct.tif", "_octa.tif"}};
const QStringList kSeg{".json", ".qvdimage", ".mat"};

class PartnerFilesTest : public loading_test::Scratch {
protected:
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with the old
    // file time.
    void setTime(const QString& path, int secondsAgo) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(m_now.addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }
    // One time for the whole test, so that two files set to the same age get equal times and tie.
    const QDateTime m_now = QDateTime::currentDateTime();
};

TEST_F(PartnerFilesTest, OctaPartnerFromThePairs) {
    const QString oct = touch("a.foct");
    const QString octa = touch("a.ssada");
    const PartnerFiles p = completePartnerFiles(oct, kPairs, kSeg);
    EXPECT_EQ(p.octa, octa);
    EXPECT_TRUE(p.seg.isEmpty());
}

TEST_F(PartnerFilesTest, NewestSegmentationWinsAndTiesKeepSuffixOrder) {
    const QString oct = touch("a.foct");
    const QString json = touch("a.json");
    const QString bundle = touch("a.qvdimage");
    setTime(json, 100);
    setTime(bundle, 10);
    EXPECT_EQ(completePartnerFiles(oct, kPairs, kSeg).seg, bundle);
    // Both files are now 100 seconds old, so the order in kSeg decides, and .json comes before
    // .qvdimage.
    setTime(bundle, 100);
    EXPECT_EQ(completePartnerFiles(oct, kPairs, kSeg).seg, json);
}

TEST_F(PartnerFilesTest, MissingOctaEmptiesTheFieldAndSegUsesTheSuffix) {
    const QString oct = touch("b.foct");
    const QString seg = touch("b.mat");
    const PartnerFiles p = completePartnerFiles(oct, kPairs, kSeg);
    EXPECT_EQ(p.octa, QString());
    EXPECT_EQ(p.seg, seg);
}

TEST_F(PartnerFilesTest, SuffixesAreCaseSensitiveAndAppendedWhenNoneMatches) {
    const QString upper = touch("A.FOCT");
    // A.ssada would be the partner if .FOCT were taken for .foct. The segmentation name is built
    // from the whole A.FOCT plus .json.
    touch("A.ssada");
    const QString appended = touch("A.FOCT.json");
    const PartnerFiles p = completePartnerFiles(upper, kPairs, kSeg);
    EXPECT_EQ(p.octa, QString());
    EXPECT_EQ(p.seg, appended);
    const QString raw = touch("scan.raw");
    const QString rawSeg = touch("scan.raw.qvdimage");
    EXPECT_EQ(completePartnerFiles(raw, kPairs, kSeg).seg, rawSeg);
}

TEST_F(PartnerFilesTest, SuffixesAreLiteralNotPatterns) {
    // "x_foct" ends with "_foct", which ".foct" as a pattern would match.
    const QString oct = touch("x_foct");
    // Both names that a loose match could produce exist, so a wrong replacement would find a file
    // and fail the check.
    touch("x.ssada");
    touch("x_ssada");
    EXPECT_EQ(completePartnerFiles(oct, kPairs, kSeg).octa, QString());
    // Suffixes with pattern characters are plain text too.
    const SuffixPairs odd{{"(1).oct", "(1).octa"}, {"[.oct", "[.octa"}, {"+.oct", "+.octa"}};
    const QString paren = touch("s(1).oct");
    const QString parenOcta = touch("s(1).octa");
    EXPECT_EQ(completePartnerFiles(paren, odd, kSeg).octa, parenOcta);
    EXPECT_EQ(completePartnerFiles(touch("t.oct"), odd, kSeg).octa, QString());
}

TEST_F(PartnerFilesTest, LongestSuffixIsTheMatchedOne) {
    EXPECT_EQ(matchedOctSuffix("/d/a_oct.tif", kPairs), "_oct.tif");
    EXPECT_EQ(matchedOctSuffix("/d/a.foct", kPairs), ".foct");
    EXPECT_EQ(matchedOctSuffix("/d/a.raw", kPairs), "");
    const QString oct = touch("c_oct.tif");
    const QString octa = touch("c_octa.tif");
    // The stem is c, without _oct, so the segmentation is c.json and not c_oct.json.
    const QString seg = touch("c.json");
    const PartnerFiles p = completePartnerFiles(oct, kPairs, kSeg);
    EXPECT_EQ(p.octa, octa);
    EXPECT_EQ(p.seg, seg);
}

TEST_F(PartnerFilesTest, AFileIsNeverItsOwnPartnerOrSegmentation) {
    // The suffix occurs only in the folder name.
    QDir(m_dir.path()).mkdir("scans.foct");
    const QString oct = touch("scans.foct/eye");
    const QString seg = touch("scans.foct/eye.json");
    EXPECT_EQ(completePartnerFiles(oct, kPairs, kSeg).seg, seg);
    // With eye.json gone no candidate is left, and the OCT file itself must not fill the field.
    QFile::remove(seg);
    EXPECT_TRUE(completePartnerFiles(oct, kPairs, kSeg).seg.isEmpty());
    // A segmentation suffix equal to the OCT suffix, and a pair onto itself.
    const QString mat = touch("v.mat");
    // The replaced name is v.mat again, which exists but is the input, so both fields stay empty.
    const SuffixPairs self{{".mat", ".mat"}};
    const PartnerFiles p = completePartnerFiles(mat, self, QStringList{".mat"});
    EXPECT_EQ(p.octa, QString());
    EXPECT_TRUE(p.seg.isEmpty());
}

TEST(WithoutQuotes, RemovesEveryDoubleQuote) {
    EXPECT_EQ(withoutQuotes(R"("/d/a b.foct")"), "/d/a b.foct");
    EXPECT_EQ(withoutQuotes(R"(/d/"x".foct)"), "/d/x.foct");
    // Single quotes are part of the name and stay.
    EXPECT_EQ(withoutQuotes("'a'"), "'a'");
}

}  // namespace
