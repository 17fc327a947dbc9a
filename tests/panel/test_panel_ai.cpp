// The AI run of the panel end to end on small phantoms with the shipped
// models: the guards and the overwrite question, the progress, the installed
// curve set and label volume (plain, flattened, manual ROI, halved,
// sparse-scan model), closing the progress dialog to cancel, the failures
// that change nothing, results for data that moved on, and a panel that is
// closed or destroyed mid-run.

#include "ai_run_probe.h"
#include "fake_host.h"
#include "phantom.h"
#include "pump_until.h"
#include "scripted_prompter.h"

#include "StrataPanel/AISegWorker.h"
#include "StrataPanel/StrataPanel.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/workers/job_runner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;
namespace phantom = strataview::phantom;

namespace {

// The weight store's cache lives in a folder of this test run; the store
// reads the variable once, at its first use.
QTemporaryDir& modelCache() {
    // The folder is created at the first call, which comes from the initializer of kCacheSet
    // before main(). Being static, it outlives every test and is removed when the program ends.
    static QTemporaryDir dir;
    return dir;
}
// This runs during static initialization, so the variable is in place before any test body can
// make the store read it. SetUp() checks the result, since a failed qputenv would send the models
// to some other folder.
const bool kCacheSet = [] {
    return qputenv("QORVEX_EXT_MODEL_CACHE_DIR", modelCache().path().toUtf8());
}();

// The seed is fixed, so two calls with the same sizes and type ask for the same phantom and a
// failure can be repeated.
phantom::Phantom makePhantom(std::int64_t frames, std::int64_t rows, std::int64_t ascans,
                             DType dtype = DType::UInt16) {
    phantom::PhantomOptions o;
    o.frames = frames;
    o.rows = rows;
    o.ascans = ascans;
    o.dtype = dtype;
    o.seed = 11;
    return phantom::make_phantom(o);
}

// The panel works on the host's state, and the tests look at that state and at the recorded status
// texts and prompts rather than at the panel's internals. The panel is declared after the prompter
// and the host, so it is destroyed before them.
class PanelAi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kCacheSet);
        host->permute->addItems({"0,1,2", "0,2,1", "1,0,2", "1,2,0", "2,0,1", "2,1,0"});
        host->flip->addItems({"None", "Left-Right", "Up-Down"});
        // A status bar also emits an empty text when a message is cleared. Dropping those keeps
        // statuses.back() the last message a user could read, which many tests compare. The status
        // bar is the context object too, so the connection ends with it.
        QObject::connect(host->status.get(), &QStatusBar::messageChanged, host->status.get(),
                         [this](const QString& text) {
                             if (!text.isEmpty()) statuses.push_back(text);
                         });
    }
    // The count of job threads is shared by the whole process, so a thread left over here would
    // disturb the next test. Gtest calls this while the members still exist, so a late result
    // still finds its panel and host.
    void TearDown() override { EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; })); }

public:
    // Loads a volume the way the window does: a new store of zero sets.
    void load(const ArrayPtr& oct) {
        host->state.oct = oct;
        // The active set is taken out of the new store, not made separately, so the tests can
        // compare the two by pointer. Labels are left alone here, which matters to tests that load
        // more than once.
        host->state.store = DataProcessing::create_zero_curve_dict(oct->dim(0), oct->dim(1), oct->dim(2));
        host->state.active = host->state.store->get("None_012");
        // The range must be set before the value, because a spin box clamps to its range. The
        // extra 100 lets a test ask for rows below the volume: with 480 rows the boxes accept up
        // to 580. Both at 0 is the state in which the run picks its own crop.
        host->roiTop->setRange(0, static_cast<int>(oct->dim(1)) + 100);
        host->roiBot->setRange(0, static_cast<int>(oct->dim(1)) + 100);
        host->roiTop->setValue(0);
        host->roiBot->setValue(0);
        // The counter goes up for each loaded volume. That is how a result computed for an earlier
        // volume can be told from one for this volume, even if both have the same size.
        ++host->state.generation;
    }

    // Clicks AI Seg and waits until the run has ended one way or another.
    void runAi() {
        // A run that ends inside the click, such as one whose model fails to load, leaves no
        // worker, and the wait below then returns at once. Otherwise events are pumped until the
        // worker is gone. A timeout leaves only this helper, so the calling test goes on to its
        // own checks.
        panel->sideForm().pushButton_ai_seg->click();
        ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));
    }

protected:
    // The whole text must match one recorded message; a part of a message is not found.
    bool sawStatus(const QString& text) const { return statuses.contains(text); }

    ScriptedPrompter prompter;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<StrataPanel> panel = std::make_unique<StrataPanel>(host);
    QStringList statuses;
};

// `slack`: how far the flattening may move a boundary past the last row.
void expectCurveSetFits(const CurveSet& set, std::int64_t frames, std::int64_t rows, std::int64_t ascans,
                        double slack = 0) {
    // A fatal check leaves only this helper, not the test. It stops here because the loop below
    // indexes 14 entries and would read past a shorter list.
    ASSERT_EQ(set.curves.size(), 14u);
    for (int i = 0; i < 14; ++i) {
        const auto& [name, curve] = set.curves[static_cast<std::size_t>(i)];
        // The position counts as well as the name: entry i must carry key i of boundaryKeys().
        EXPECT_EQ(name, boundaryKeys()[i]);
        ASSERT_TRUE(curve);
        EXPECT_EQ(curve->shape(), (Shape{frames, ascans})) << name.toStdString();
        for (double v : curve->toVector<double>()) {
            // Finiteness is checked first so that a NaN is reported as such. The range is half
            // open: 480 rows with a slack of 3 allow values from 0 up to, but not including, 483.
            ASSERT_TRUE(std::isfinite(v)) << name.toStdString();
            ASSERT_GE(v, 0.0) << name.toStdString();
            ASSERT_LT(v, double(rows) + slack) << name.toStdString();
        }
    }
}

TEST_F(PanelAi, ARunInstallsFourteenBoundariesAndTheLabelVolume) {
    const auto p = makePhantom(4, 480, 64);
    load(p.oct);
    runAi();

    ASSERT_TRUE(host->state.active);
    // The result has to be filed in the store under the key as well as made active, and both must
    // be the same object. A set that was only made active would be lost at the next lookup.
    EXPECT_EQ(host->state.store->get("None_012"), host->state.active);
    expectCurveSetFits(*host->state.active, 4, 480, 64);
    EXPECT_EQ(host->state.active->volume_size, (VolumeSize{4, 480, 64}));
    ASSERT_TRUE(host->state.labels);
    EXPECT_EQ(host->state.labels->shape(), (Shape{4, 480, 64}));
    EXPECT_EQ(panel->aiRun().fluidData(), host->state.labels);

    // The automatic crop filled the ROI boxes and bounds every boundary.
    const int top = host->roiTop->value(), bottom = host->roiBot->value();
    EXPECT_GT(bottom, top);
    // Before the run both boxes were 0. A span of 416 of the 480 rows shows that a real crop was
    // chosen and written back, not the full depth.
    EXPECT_EQ(bottom - top, 416);
    for (const auto& [name, curve] : host->state.active->curves)
        for (double v : curve->toVector<double>()) ASSERT_LE(v, bottom) << name.toStdString();
    // The row just above the crop must carry no label, so with a top of 40 this reads row 39. With
    // a top of 0 there is no such row, and row 0 is read instead.
    EXPECT_EQ(host->state.labels->at<std::uint8_t>({0, top > 0 ? top - 1 : 0, 3}), 0);

    // The progress as the status bar showed it, in order.
    const std::vector<QString> steps{"Loading AI model...",          "AI model Loaded",
                                     "Preparing data\u2026",          "Running AI segmentation\u2026",
                                     "Running segmentation...",      "Generating layer boundaries..."};
    // Each search starts at the hit of the one before, so other messages may lie between the steps
    // but the steps cannot swap places. The six texts differ, so no message can serve for two of
    // them.
    auto at = statuses.begin();
    for (const auto& step : steps) {
        at = std::find(at, statuses.end(), step);
        ASSERT_NE(at, statuses.end()) << step.toStdString();
    }
    EXPECT_TRUE(QRegularExpression("^Segmentation Done in \\d+\\.\\d{4} seconds$").match(statuses.back()).hasMatch())
        << statuses.back().toStdString();
    EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
    EXPECT_FALSE(panel->aiRun().progressDialog());
    // Objects given to deleteLater() are still children of the panel until their delete event is
    // handled. The null receiver flushes these events for all objects; without it the searches
    // below could still find the dialog or the worker.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel->findChildren<QProgressDialog*>().isEmpty());  // closed and let go
    EXPECT_TRUE(panel->findChildren<strataview::AISegWorker*>().isEmpty());
    EXPECT_TRUE(panel->aiRun().session());
    EXPECT_EQ(prompter.count("question"), 0);

    // The session is kept: a second run asks first (boundaries exist now) and
    // loads no model.
    statuses.clear();
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    // The old set is kept for comparison: the second run has to install another object instead of
    // writing into this one.
    const CurveSetPtr first = host->state.active;
    runAi();
    EXPECT_EQ(prompter.count("question"), 1);
    EXPECT_FALSE(sawStatus("Loading AI model..."));
    EXPECT_NE(host->state.active, first);
}

// The rows of the table fill the flags by position and leave the rest false, so a new flag belongs
// at the end or every row must be revised.
struct VariantCase {
    const char* name;
    bool sparse = false;
    bool flatten = false;
    bool manualRoi = false;
    bool halved = false;
};

// All cases share one panel and one host, so each round has to undo by hand whatever the round
// before set and load() does not reset.
TEST_F(PanelAi, VariantsOfTheInputComeBackInTheVolumesGeometry) {
    const std::vector<VariantCase> cases{
        {"sparse-scan model", true},
        {"flattened view", false, true},
        {"manual ROI", false, false, true},
        {"halved volume", false, false, false, true},
        {"halved flattened volume", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The halved cases need a wide volume, and 32 rows keep it at 640 x 32 x 640, about 13
        // million one-byte voxels. The curves and labels are still expected in this full size, not
        // in the reduced one.
        const auto p = c.halved ? makePhantom(640, 32, 640, DType::UInt8) : makePhantom(4, 480, 64);
        const std::int64_t F = p.oct->dim(0), R = p.oct->dim(1), W = p.oct->dim(2);
        load(p.oct);
        // load() does not touch the flattening, so without these lines the offset of the flattened
        // case would leak into the manual ROI case after it.
        host->state.flattened = c.flatten;
        host->state.offset = nullptr;
        host->state.octFlat = nullptr;
        if (c.flatten) {
            std::vector<double> shift(static_cast<std::size_t>(F * W));
            // The shifts run through -3 to 3: i = 0 gives -3, i = 6 gives 3 and i = 7 starts again
            // at -3. The cast to int comes before the subtraction because an unsigned remainder
            // would wrap below zero.
            for (std::size_t i = 0; i < shift.size(); ++i) shift[i] = double(int(i % 7) - 3);
            host->state.offset = NdArray::fromVector<double>({F, W}, shift);
            host->state.octFlat = DataProcessing::roll_volume(p.oct, host->state.offset);
        }
        // The boxes are filled after load(), which sets them to 0.
        if (c.manualRoi) {
            host->roiTop->setValue(30);
            host->roiBot->setValue(470);
        }
        // The check box keeps its state from round to round, so it is clicked only when it
        // differs. A click rather than setChecked() also sends the clicked signal, as a user's
        // action would.
        if (panel->sideForm().checkBox_sparse->isChecked() != c.sparse)
            panel->sideForm().checkBox_sparse->click();
        prompter.questionAnswers.push_back(QMessageBox::Yes);
        runAi();
        ASSERT_TRUE(host->state.active);
        EXPECT_EQ(host->state.store->get("None_012"), host->state.active);
        ASSERT_TRUE(host->state.labels) << (statuses.empty() ? "" : statuses.back().toStdString());
        // The slack equals the largest shift made above, 3 rows. Without flattening the curves
        // must stay strictly inside the volume.
        expectCurveSetFits(*host->state.active, F, R, W, c.flatten ? 3.0 : 0.0);
        EXPECT_EQ(host->state.labels->shape(), (Shape{F, R, W}));
        // Compared by pointer: the new set must hold the very offset the run was made with, and
        // none when the view was not flattened.
        EXPECT_EQ(host->state.active->flatten_offset, host->state.offset);
        if (c.manualRoi) {
            EXPECT_EQ(host->roiTop->value(), 30);
            EXPECT_EQ(host->roiBot->value(), 470);
            // Rows 29 and 470 are the nearest ones outside the ROI. The lower limit is exclusive,
            // so the labelled rows are 30 to 469.
            EXPECT_EQ(host->state.labels->at<std::uint8_t>({1, 29, 5}), 0);
            EXPECT_EQ(host->state.labels->at<std::uint8_t>({1, 470, 5}), 0);
            for (const auto& [name, curve] : host->state.active->curves)
                for (double v : curve->toVector<double>()) ASSERT_GE(v, 30.0) << name.toStdString();
        }
        EXPECT_EQ(prompter.count("warning"), 0);
        // load() leaves the labels in place. If they stayed, the next round's check for labels
        // would pass on the old volume even if its run had failed.
        host->state.labels = nullptr;
    }
}

TEST_F(PanelAi, ClosingTheProgressDialogCancelsAndKeepsTheCurves) {
    const auto p = makePhantom(4, 480, 64);
    load(p.oct);
    const CurveSetPtr before = host->state.active;
    // The value 123 does two jobs. It makes the boundaries nonzero, so the overwrite question is
    // asked, and it exposes a write into the existing set, which the pointer comparison alone
    // would miss.
    before->setCurve("ILM", NdArray::full<double>({4, 64}, 123.0));
    prompter.questionAnswers.push_back(QMessageBox::Yes);

    panel->sideForm().pushButton_ai_seg->click();
    ASSERT_TRUE(panel->aiRun().worker());
    ASSERT_TRUE(panel->aiRun().progressDialog());
    EXPECT_FALSE(panel->aiRun().progressDialog()->findChild<QPushButton*>());  // no Cancel button
    // Closing is only a request to stop. The worker ends later, so events are pumped before the
    // state is compared.
    panel->aiRun().progressDialog()->close();
    ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));

    EXPECT_EQ(host->state.active, before);
    EXPECT_EQ(host->state.active->curve("ILM")->at<double>({2, 7}), 123.0);
    EXPECT_FALSE(host->state.labels);
    EXPECT_EQ(statuses.back(), "AI segmentation cancelled");
    EXPECT_EQ(prompter.count("warning"), 0);
    EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
}

TEST_F(PanelAi, ClosingTheDialogBeforeTheWorkerStartsStopsTheRun) {
    const auto p = makePhantom(4, 480, 64);
    load(p.oct);
    const CurveSetPtr before = host->state.active;
    // Closed as soon as it shows, while the model loads.
    QTimer::singleShot(0, panel.get(), [this] {
        for (auto* dialog : panel->findChildren<QProgressDialog*>()) dialog->close();
    });
    panel->sideForm().pushButton_ai_seg->click();
    // Checked straight after the click with no pumping in between: the run was given up before a
    // worker existed, so nothing is left to wait for.
    EXPECT_FALSE(panel->aiRun().worker());
    EXPECT_FALSE(panel->aiRun().progressDialog());
    EXPECT_EQ(statuses.back(), "AI segmentation cancelled");
    EXPECT_FALSE(sawStatus("Running AI segmentation\u2026"));
    EXPECT_EQ(host->state.active, before);
    EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
    EXPECT_EQ(prompter.count("warning"), 0);

    // The next run goes through.
    runAi();
    EXPECT_TRUE(host->state.labels);
}

struct FailureCase {
    const char* name;
    // Called after load(), so it may replace the volume or the boxes. It gets the fixture as a
    // PanelAi&, through which a protected member could not be called from the test; that is why
    // load() is public.
    std::function<void(PanelAi&, FakeHost&, StrataPanel&)> setup;
    QString status;   // the status text that must appear
    QString warning;  // the warning box text; empty: no box
};

class PanelAiFailures : public PanelAi {};

TEST_F(PanelAiFailures, FailuresShowTheirMessageAndChangeNothing) {
    QTemporaryDir scratch;
    const QString corrupt = scratch.filePath("corrupt.enc");
    {
        // The inner block closes the file, and so flushes its bytes, before any run tries to read
        // it.
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const std::vector<FailureCase> cases{
        {"corrupt model",
         [&](PanelAi&, FakeHost&, StrataPanel& s) { s.aiRun().setModelFileResolver([=](bool) { return corrupt; }); },
         "Failed to load AI Model", ""},
        {"no model file from the store",
         [](PanelAi&, FakeHost&, StrataPanel& s) { s.aiRun().setModelFileResolver([](bool) { return std::nullopt; }); },
         "Failed to load AI Model", ""},
        {"constant volume",
         [](PanelAi& t, FakeHost&, StrataPanel&) { t.load(NdArray::full<std::uint16_t>({4, 480, 64}, 7)); },
         "AI segmentation failed: no signal: the volume is constant",
         "AI segmentation failed:\nno signal: the volume is constant"},
        {"inverted ROI",
         [](PanelAi&, FakeHost& h, StrataPanel&) {
             h.roiTop->setValue(300);
             h.roiBot->setValue(200);
         },
         "AI segmentation failed: Invalid depth ROI (top 300, bottom 200)",
         "AI segmentation failed:\nInvalid depth ROI (top 300, bottom 200)"},
        {"ROI below the volume",
         [](PanelAi&, FakeHost& h, StrataPanel&) {
             // Both rows lie below the 480 rows of the volume but inside the 580 that the boxes
             // accept, so the values reach the run unclamped.
             h.roiTop->setValue(500);
             h.roiBot->setValue(560);
         },
         "AI segmentation failed: Invalid depth ROI (top 500, bottom 560)",
         "AI segmentation failed:\nInvalid depth ROI (top 500, bottom 560)"},
        {"ROI too shallow for the model",
         [](PanelAi&, FakeHost& h, StrataPanel&) {
             // The order is valid and the rows exist, but 104 - 100 leaves only 4 rows, below the
             // 16 named in the message.
             h.roiTop->setValue(100);
             h.roiBot->setValue(104);
         },
         "AI segmentation failed: OCT ROI crop: the volume (4, 4, 64) has fewer than 16 depth rows",
         "AI segmentation failed:\nOCT ROI crop: the volume (4, 4, 64) has fewer than 16 depth rows"},
    };
    const auto p = makePhantom(4, 480, 64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh panel per case drops the model file resolver and any session of the case before.
        // Otherwise the failing resolver of the second case would stop the later ones before they
        // reach their own failure. The new panel is built before the old one is destroyed, so both
        // share the host for a moment.
        panel = std::make_unique<StrataPanel>(host);
        load(p.oct);
        prompter.calls.clear();
        statuses.clear();
        c.setup(*this, *host, *panel);
        // Taken after the setup because the constant volume case calls load() itself and so
        // replaces the active set.
        const CurveSetPtr before = host->state.active;
        runAi();
        EXPECT_EQ(host->state.active, before);
        EXPECT_EQ(host->state.store->get("None_012"), before);
        EXPECT_FALSE(host->state.labels);
        EXPECT_TRUE(sawStatus(c.status)) << (statuses.empty() ? "" : statuses.back().toStdString());
        EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
        EXPECT_FALSE(panel->aiRun().progressDialog());
        if (!c.warning.isEmpty()) {
            // The count is asserted first, since calls.back() on an empty list would be undefined.
            ASSERT_EQ(prompter.count("warning"), 1);
            EXPECT_EQ(prompter.calls.back().title, "AI Segmentation");
            EXPECT_EQ(prompter.calls.back().text, c.warning);
        } else {
            EXPECT_EQ(prompter.count("warning"), 0);
        }
    }
}

TEST_F(PanelAi, AFailedModelLoadIsTriedAgainOnTheNextClick) {
    load(makePhantom(4, 480, 64).oct);
    int asked = 0;
    panel->aiRun().setModelFileResolver([&](bool) -> std::optional<QString> {
        ++asked;
        return std::nullopt;
    });
    runAi();
    runAi();
    // A count of 2 shows that the failure is not remembered: the second click asks for the file
    // again.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(panel->aiRun().session());
}

// The change is applied to the host between the start of the worker and the arrival of its result.
struct StaleCase {
    const char* name;
    std::function<void(FakeHost&)> change;
};

TEST_F(PanelAi, AResultForDataThatMovedOnIsDiscarded) {
    // Each case leaves a different trace. The reload has the same size but a new generation, the
    // reset has no store at all, and the last keeps the generation but holds 5 frames where the
    // run had 4.
    const std::vector<StaleCase> cases{
        {"reload", [](FakeHost& h) {
             h.state.store = DataProcessing::create_zero_curve_dict(4, 480, 64);
             h.state.active = h.state.store->get("None_012");
             ++h.state.generation;
         }},
        {"reset", [](FakeHost& h) {
             h.state.store = nullptr;
             h.state.active = nullptr;
         }},
        {"store of another size", [](FakeHost& h) {
             h.state.store = DataProcessing::create_zero_curve_dict(5, 480, 64);
             h.state.active = h.state.store->get("None_012");
         }},
    };
    const auto p = makePhantom(4, 480, 64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(p.oct);
        statuses.clear();
        panel->sideForm().pushButton_ai_seg->click();
        ASSERT_TRUE(panel->aiRun().worker());
        c.change(*host);
        // Taken after the change, so it is the state the late result must leave alone; in the
        // reset case it is null.
        const CurveSetPtr now = host->state.active;
        ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));
        EXPECT_EQ(host->state.active, now);
        EXPECT_FALSE(host->state.labels);
        EXPECT_TRUE(statuses.back().startsWith("AI segmentation result discarded: "))
            << statuses.join(" | ").toStdString();
        EXPECT_EQ(prompter.count("warning"), 0);
        EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
    }
}

TEST_F(PanelAi, GuardsAndTheOverwriteQuestion) {
    // No volume: a status text, no dialog, no question.
    panel->sideForm().pushButton_ai_seg->click();
    EXPECT_EQ(statuses.back(), "No OCT data to segment");
    EXPECT_TRUE(panel->findChildren<QProgressDialog*>().isEmpty());

    // A nonzero ILM alone asks; No keeps everything as it was.
    load(makePhantom(4, 480, 64).oct);
    // The other 13 boundaries stay zero, so this one has to be enough to bring up the question.
    host->state.active->setCurve("ILM", NdArray::full<double>({4, 64}, 50.0));
    prompter.questionAnswers.push_back(QMessageBox::No);
    panel->sideForm().pushButton_ai_seg->click();
    ASSERT_EQ(prompter.count("question"), 1);
    EXPECT_EQ(prompter.calls.back().title, "AI Segmentation");
    EXPECT_EQ(prompter.calls.back().text, "Do you want to cover the current curve data?");
    EXPECT_TRUE(panel->findChildren<QProgressDialog*>().isEmpty());
    EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
    EXPECT_FALSE(panel->aiRun().worker());

    // While a run goes a second request is refused.
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    panel->sideForm().pushButton_ai_seg->click();
    ASSERT_TRUE(panel->aiRun().worker());
    const QPointer<strataview::AISegWorker> running = panel->aiRun().worker();
    // The slot is called directly because a disabled button ignores click(), and the request has
    // to arrive whatever state the button is in.
    panel->aiRun().on_AISeg();
    EXPECT_EQ(statuses.back(), "AI segmentation already running\u2026");
    EXPECT_EQ(panel->aiRun().worker(), running);
    ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));
    // One question from the refusal with No and one from the run: the request made during the run
    // asked nothing.
    EXPECT_EQ(prompter.count("question"), 2);
}

TEST_F(PanelAi, DeviceAndVariantChangesDropTheSession) {
    load(makePhantom(4, 480, 64).oct);
    runAi();
    ASSERT_TRUE(panel->aiRun().session());
    const auto session = panel->aiRun().session();
    panel->aiRun().onGPU_changed();
    EXPECT_FALSE(panel->aiRun().session());

    // The kept session is put back through the probe, so the next way of dropping it can be tested
    // without loading the model again.
    AiRunProbe::session(panel->aiRun()) = session;
    panel->sideForm().checkBox_sparse->click();
    EXPECT_FALSE(panel->aiRun().session());

    // New data keeps the session.
    AiRunProbe::session(panel->aiRun()) = session;
    panel->reset_state();
    EXPECT_EQ(panel->aiRun().session(), session);
}

TEST_F(PanelAi, ClosingOrDestroyingThePanelMidRunDeliversNothing) {
    const auto p = makePhantom(4, 480, 64);
    load(p.oct);
    const CurveSetPtr before = host->state.active;
    panel->sideForm().pushButton_ai_seg->click();
    ASSERT_TRUE(panel->aiRun().worker());
    panel->close();
    // The worker is let go at once, without pumping, although its thread may still be running.
    // That is why the threads are waited for before the host is compared.
    EXPECT_FALSE(panel->aiRun().worker());
    EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
    ASSERT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    EXPECT_EQ(host->state.active, before);
    EXPECT_FALSE(host->state.labels);

    panel->sideForm().pushButton_ai_seg->click();
    ASSERT_TRUE(panel->aiRun().worker());
    // Here the panel itself goes while the job runs. Pumping afterwards gives a late result the
    // chance to arrive, and it must find nothing to write to.
    panel.reset();
    ASSERT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    EXPECT_EQ(host->state.active, before);
    EXPECT_FALSE(host->state.labels);
    EXPECT_EQ(prompter.count("warning"), 0);
}

}  // namespace
