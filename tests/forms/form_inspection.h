// Helpers that read back the widget tree a generated form has built.
#pragma once

#include <QBoxLayout>
#include <QMargins>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QWidget>

#include <vector>

#include <ostream>

// Lets GoogleTest print texts and text lists readably.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace formtest {

inline constexpr int kMax = QWIDGETSIZE_MAX;
inline const QString kSpacer = QStringLiteral("<spacer>");

// The object name of a layout item's widget or layout, kSpacer for a spacer item.
// The given names as texts.
QStringList names(std::initializer_list<const char*> list);
QString itemName(QLayoutItem* item);
QStringList itemNames(const QLayout* layout);
std::vector<int> stretches(const QBoxLayout* layout);

// Object names of all descendants that carry one. Qt's own parts are left out: objects
// named "qt_...", the buttons inside a tab bar, and `qtOwned` (e.g. a main window's own layout).
QStringList namedDescendants(const QObject* root, const QObject* qtOwned = nullptr);
// Names of the named descendant widgets whose font was set on them rather than inherited.
QSet<QString> widgetsWithOwnFont(const QObject* root);

// Number of connections made to `signal` (a SIGNAL() string) of `object`.
int receiverCount(const QObject* object, const char* signal);

// Expected shape of one layout of a form.
struct ExpectedLayout {
    const QBoxLayout* layout;
    QString name;
    const QWidget* owner;  // widget the layout is set on; nullptr for an inner layout
    int spacing;           // kQtDefaultSpacing: none set by the form
    QMargins margins;      // as reported; an inner layout reports 0 for sides left at Qt's default
    QStringList items;
    std::vector<int> stretch;  // empty: every item keeps stretch 0
};
inline constexpr int kQtDefaultSpacing = -1;

// Checks name, owner, spacing, margins, item order, stretch factors and that every
// widget item is a child of the widget the layout lives on.
void expectLayout(const ExpectedLayout& expected);

struct TrCall {
    QString context;
    QString source;
    bool hasDisambiguation;
    bool operator==(const TrCall&) const = default;
};

// Records every lookup and answers it with "T:" + the source text.
class RecordingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
    bool isEmpty() const override { return false; }
    mutable std::vector<TrCall> calls;
};

}  // namespace formtest
