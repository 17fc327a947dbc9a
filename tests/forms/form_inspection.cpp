/*
 * Reads the structure of built Qt forms into plain lists, sets and counts that tests can compare,
 * and checks a box layout against a description of it. The layout check combines the item and
 * stretch readers, which both follow layout order, so position i means the same item in both. The
 * object tree and font readers go by object name and leave out unnamed objects and Qt's own "qt_"
 * ones. A recording translator notes what a form asks to have translated and returns marked text.
 */
#include "form_inspection.h"

#include <QLayoutItem>
#include <QSpacerItem>
#include <QTabBar>

#include <gtest/gtest.h>

namespace formtest {

QStringList names(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* name : list)
        result << QString::fromLatin1(name);
    return result;
}

QString itemName(QLayoutItem* item)
{
    if (item->widget())
        return item->widget()->objectName();
    if (item->layout())
        return item->layout()->objectName();
    // A spacer has no object name, so a fixed placeholder keeps its position in the list.
    if (item->spacerItem())
        return kSpacer;
    return QStringLiteral("<unknown item>");
}

QStringList itemNames(const QLayout* layout)
{
    QStringList names;
    for (int i = 0; i < layout->count(); ++i)
        names << itemName(layout->itemAt(i));
    return names;
}

std::vector<int> stretches(const QBoxLayout* layout)
{
    std::vector<int> result;
    for (int i = 0; i < layout->count(); ++i)
        result.push_back(layout->stretch(i));
    return result;
}

// Lists parents before their children and leaves out the root's own name. A null `qtOwned` skips
// nothing.
QStringList namedDescendants(const QObject* root, const QObject* qtOwned)
{
    QStringList names;
    if (qobject_cast<const QTabBar*>(root))
        return names;  // only the tab bar's own scroll buttons live below it
    for (const QObject* child : root->children()) {
        // Leaves out the whole subtree, whereas an unnamed or "qt_" object below loses just its
        // own name and is still searched.
        if (child == qtOwned)
            continue;
        const QString name = child->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
            names << name;
        names << namedDescendants(child, qtOwned);
    }
    return names;
}

QSet<QString> widgetsWithOwnFont(const QObject* root)
{
    QSet<QString> names;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        // WA_SetFont marks a font set on the widget itself, so one merely inherited from a parent
        // is not reported.
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))
            && widget->testAttribute(Qt::WA_SetFont))
            names.insert(name);
    }
    return names;
}

namespace {
// Names QObject::receivers through a class that makes it accessible.
struct ReceiverAccess : QObject {
    using QObject::receivers;
};
}  // namespace

int receiverCount(const QObject* object, const char* signal)
{
    // `receivers` is protected in QObject. Named through the derived class, the pointer still has
    // type member of QObject, so it applies to any object without a cast. `signal` must be in the
    // form the SIGNAL macro gives.
    const auto receivers = &ReceiverAccess::receivers;
    return (object->*receivers)(signal);
}

void expectLayout(const ExpectedLayout& expected)
{
    SCOPED_TRACE(expected.name.toStdString());
    ASSERT_NE(expected.layout, nullptr);
    EXPECT_EQ(expected.layout->objectName(), expected.name);
    // An owner means the layout is installed on that widget; without one it must be nested in
    // another layout.
    if (expected.owner) {
        EXPECT_EQ(expected.layout->parent(), expected.owner);
        EXPECT_EQ(expected.owner->layout(), expected.layout);
    } else {
        EXPECT_NE(qobject_cast<QLayout*>(expected.layout->parent()), nullptr)
            << "an inner layout belongs to the layout it was added to";
    }
    if (expected.spacing == kQtDefaultSpacing) {
        // A box layout without its own spacing reports that of its parent layout.
        const auto* parentLayout = qobject_cast<const QLayout*>(expected.layout->parent());
        ASSERT_NE(parentLayout, nullptr);
        EXPECT_EQ(expected.layout->spacing(), parentLayout->spacing());
    } else {
        EXPECT_EQ(expected.layout->spacing(), expected.spacing);
    }
    EXPECT_EQ(expected.layout->contentsMargins(), expected.margins);
    EXPECT_EQ(itemNames(expected.layout), expected.items);
    std::vector<int> expectedStretch = expected.stretch;
    // An empty list stands for no stretch anywhere: three items give {0, 0, 0}.
    if (expectedStretch.empty())
        expectedStretch.assign(expected.items.size(), 0);
    EXPECT_EQ(stretches(expected.layout), expectedStretch);
    for (int i = 0; i < expected.layout->count(); ++i) {
        if (const QWidget* widget = expected.layout->itemAt(i)->widget()) {
            // Widgets in an inner layout are children of the widget that holds the outermost
            // layout, which QLayout::parentWidget finds by walking up.
            EXPECT_EQ(widget->parentWidget(), expected.layout->parentWidget()) << widget->objectName().toStdString();
        }
    }
}

QString RecordingTranslator::translate(const char* context, const char* sourceText,
                                       const char* disambiguation, int) const
{
    calls.push_back({QString::fromUtf8(context), QString::fromUtf8(sourceText), disambiguation != nullptr});
    // The prefix tells translated text from text set directly: "Open" becomes "T:Open".
    return QStringLiteral("T:") + QString::fromUtf8(sourceText);
}

}  // namespace formtest
