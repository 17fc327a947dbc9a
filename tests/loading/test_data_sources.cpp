/*
 * Checks how volumes and curve sets reach the loader from a saved bundle or from a workspace
 * dictionary. The bundle tests write a real file, load it back and turn its fields into a group,
 * and the first one runs that group through runLoadJobs. The workspace tests call the lookup
 * functions on dictionaries built in memory, which answer with a null pointer and a reason when an
 * entry cannot be used.
 */
#include "loading/data_sources.h"
#include "scratch.h"

#include "qorvex/core/errors.h"

#include <limits>

using namespace strataview::loading;
using namespace qorvex;
using loading_test::array;
using loading_test::ramp;

namespace {

class BundleSources : public loading_test::Scratch {};

TEST_F(BundleSources, OwnBundleFieldsBecomeALazyGroup) {
    const ArrayPtr oct = ramp<std::uint16_t>({2, 6, 4});
    const CurveSetPtr set = create_zero_curve(2, 6, 4);
    // The empty second slot is the one that must come back as a missing octa below.
    save_extension_data(make_bundle({BundleField(FIELD_OCT, "data", oct), std::nullopt,
                                     BundleField(FIELD_CURVE, "curve", set->toValue())},
                                    "qorvex-ext-strataview"),
                        file("b.qvdimage"), "qorvex-ext-strataview");
    const auto group = ownBundleGroup(load_extension_data(file("b.qvdimage")));
    ASSERT_TRUE(group);
    // At this stage the members are loaders and not data; the arrays exist only after runLoadJobs
    // has called them.
    ASSERT_TRUE(group->oct);
    EXPECT_FALSE(group->octa);
    ASSERT_TRUE(group->seg);
    LoadJob job;
    job.kind = LoadKind::Group;
    job.path = file("b.qvdimage");
    job.group = *group;
    const LoadResult r = runLoadJobs({job}, {});
    ASSERT_TRUE(r.group && r.group->oct && r.group->seg);
    EXPECT_TRUE(arraysEqual(*r.group->oct, *oct));
    EXPECT_EQ(r.group->seg->curves.size(), set->curves.size());
}

TEST_F(BundleSources, BundleWithoutTheCatalogFieldsGivesNoGroup) {
    save_extension_data(make_bundle({BundleField("image", "data", ramp<std::uint8_t>({2, 2, 2}))}, "other"),
                        file("o.qi"), "other");
    EXPECT_EQ(ownBundleGroup(load_extension_data(file("o.qi"))), std::nullopt);
}

TEST(ForeignFields, RouteByKindThenName) {
    const Value payload = ramp<std::uint8_t>({2, 2, 2});
    // The kind decides before the name: a "curve" field goes to segmentation even when it is
    // called "OCT". Only for kind "data" does the name choose, in any letter case, and an unknown
    // name such as "flow" leaves the choice to the user.
    EXPECT_EQ(routeForeignField(BundleField("OCT", "curve", payload)), ForeignFieldRoute::Segmentation);
    EXPECT_EQ(routeForeignField(BundleField("oct", "label", payload)), ForeignFieldRoute::Label);
    EXPECT_EQ(routeForeignField(BundleField("OCTA", "data", payload)), ForeignFieldRoute::Octa);
    EXPECT_EQ(routeForeignField(BundleField("Oct", "data", payload)), ForeignFieldRoute::Oct);
    EXPECT_EQ(routeForeignField(BundleField("flow", "data", payload)), ForeignFieldRoute::AskType);
}

TEST(WorkspaceSources, VolumesAreCheckedAndCleanedBeforeUse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ArrayPtr ints = ramp<std::uint8_t>({2, 3, 4});
    const ValueDict ws{{"vol", ints},
                       {"noisy", array<double>({1, 2, 2}, {nan, 5, 5, 5})},
                       {"flat", ramp<std::uint8_t>({3, 4})},
                       {"text", "hello"}};
    QString why;
    EXPECT_EQ(workspaceVolume(ws, "vol", &why), ints);  // the workspace's own array
    const ArrayPtr cleaned = workspaceVolume(ws, "noisy", &why);
    ASSERT_TRUE(cleaned);
    // NaN becomes 0 and the finite values stay as they were.
    EXPECT_EQ(cleaned->toVector<double>(), (std::vector<double>{0, 5, 5, 5}));
    // One name for each refusal: a 2-D array, a value that is no array, and a key that is not
    // there.
    for (const QString name : {"flat", "text", "missing"}) {
        // Emptied so that each pass proves its own call wrote the reason.
        why.clear();
        EXPECT_EQ(workspaceVolume(ws, name, &why), nullptr);
        EXPECT_TRUE(why.contains(name)) << why.toStdString();
    }
}

TEST(WorkspaceSources, CurveSetsAreUnwrappedAndValidated) {
    const CurveSetPtr set = create_zero_curve(2, 5, 3, "0,1,2", "LeftRight");
    const ValueDict ws{{"plain", set->toValue()}, {"wrapped", ValueDict{{"curve", set->toValue()}}}, {"bad", 3}};
    QString why;
    ASSERT_TRUE(workspaceCurveSet(ws, "plain", &why));
    const CurveSetPtr inner = workspaceCurveSet(ws, "wrapped", &why);
    ASSERT_TRUE(inner);
    // The flip must survive the unwrapping of the "curve" entry.
    EXPECT_EQ(inner->flip, "LeftRight");
    EXPECT_EQ(workspaceCurveSet(ws, "bad", &why), nullptr);
    EXPECT_TRUE(why.contains("bad"));
    EXPECT_EQ(workspaceCurveSet(ws, "missing", &why), nullptr);
}

}  // namespace
