#include "ResolutionHelper/PixelScaleDialog.h"

#include "ResolutionHelper/DecimalText.h"
#include "ResolutionHelper/ResolutionHost.h"
#include "qorvex/core/guard.h"
#include "qorvex/widgets/prompter.h"
#include "ui_PixelScaleForm.h"

#include <QDoubleValidator>
#include <QLocale>
#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcPixelScaleDialog, "qorvex_ext_strataview.PixelScaleDialog")

namespace {

const QString kInvalidTitle = QStringLiteral("Invalid Input");
const QString kInvalidText = QStringLiteral("Please enter valid positive numbers.");
const QString kHelpText = QStringLiteral(
    "The axial resolution is defined by the technical design of the OCT device. Please consult the "
    "specifications of the OCT device used for the current data acquisition.");

// Any floating-point number; "." is the decimal point whatever the system locale,
// so the validator and the reader agree.
void attachValidator(QLineEdit* field)
{
    auto* validator = new QDoubleValidator(field);
    validator->setLocale(QLocale::c());
    field->setValidator(validator);
}

}  // namespace

CalculateResolution::CalculateResolution(ResolutionHost* parentWindow, QWidget* parent)
    : QDialog(parent), parentWindow(parentWindow), ui(std::make_unique<Ui_PixelScaleForm>())
{
    ui->setupUi(this);

    attachValidator(ui->lineEdit);
    if (parentWindow)
        ui->lineEdit->setText(parentWindow->scanWidthMm().repr());
    connect(ui->lineEdit, &QLineEdit::textChanged, this, &CalculateResolution::onInputChanged);

    if (parentWindow)
        ui->lineEdit_2->setText(parentWindow->scanHeightMm().repr());
    attachValidator(ui->lineEdit_2);
    connect(ui->lineEdit_2, &QLineEdit::textChanged, this, &CalculateResolution::onInputChanged);

    attachValidator(ui->lineEdit_6);
    connect(ui->lineEdit_6, &QLineEdit::textChanged, this, &CalculateResolution::onInputChanged);

    ui->lineEdit->selectAll();
    // The form's help icon comes from the desktop's icon theme; where the
    // theme has none the button says what it is.
    if (ui->pushButton_help->icon().isNull())
        ui->pushButton_help->setText(QStringLiteral("Help"));
    // Enter means OK (the default button) also after Help was clicked and
    // kept the focus.
    ui->pushButton_help->setAutoDefault(false);
    connect(ui->pushButton_help, &QPushButton::clicked, this, &CalculateResolution::showHelp);

    if (parentWindow) {
        resolution_w = parentWindow->resolutionWidth();
        resolution_h = parentWindow->resolutionHeight();
        resolution_d = parentWindow->resolutionDepth();
    }
    ui->lineEdit_5->setText(resolution_w.repr());
    ui->lineEdit_8->setText(resolution_h.repr());
    // The axial field is live already: a stored value other than "1" recalculates at once.
    ui->lineEdit_6->setText(resolution_d.repr());
}

CalculateResolution::~CalculateResolution() = default;

void CalculateResolution::accept()
{
    calculateResolution();
}

void CalculateResolution::showHelp()
{
    qorvex::Guard(lcPixelScaleDialog, "showing the help")
        .message(QStringLiteral("Could not show the help: %1"))
        .run([this] { qorvex::prompter().information(this, QStringLiteral("Help"), kHelpText); });
}

void CalculateResolution::onInputChanged()
{
    qorvex::Guard(lcPixelScaleDialog, "Resolution recalculation").run([this] { recalculate(); });
}

void CalculateResolution::calculateResolution()
{
    qorvex::Guard(lcPixelScaleDialog, "Storing the resolution")
        .report([this](const QString& what) { qorvex::prompter().critical(this, windowTitle(), what); })
        .run([this] { confirm(); });
}

void CalculateResolution::recalculate()
{
    // A missing volume counts as one of zero size: nothing to divide by.
    const double widthPx = axisLength(2);
    const double heightPx = axisLength(0);

    const auto scanWidth = readField(ui->lineEdit);
    if (!scanWidth)
        return;
    const auto scanHeight = readField(ui->lineEdit_2);
    if (!scanHeight)
        return;
    const auto axial = readField(ui->lineEdit_6);
    if (!axial)
        return;
    resolution_d = *axial;

    if (widthPx == 0.0)
        return;
    resolution_w = pixelscale::roundTo4Decimals(*scanWidth / widthPx);
    if (heightPx == 0.0)
        return;
    resolution_h = pixelscale::roundTo4Decimals(*scanHeight / heightPx);

    ui->lineEdit_8->setText(resolution_h.repr());
    ui->lineEdit_5->setText(resolution_w.repr());
}

void CalculateResolution::confirm()
{
    const auto scanWidth = readField(ui->lineEdit);
    if (!scanWidth)
        return;
    const auto scanHeight = readField(ui->lineEdit_2);
    if (!scanHeight)
        return;
    // The axial value written is the last one read; an unreadable axial text must not
    // let an older value pass for the one on screen.
    if (!readField(ui->lineEdit_6))
        return;

    if (parentWindow)
        parentWindow->updateResolution({resolution_w, resolution_h, resolution_d},
                                       {PyNumber(*scanWidth), PyNumber(*scanHeight)});
    QDialog::accept();
}

std::optional<double> CalculateResolution::readField(QLineEdit* field)
{
    const auto value = pixelscale::parseDecimal(field->text());
    if (!value)
        qorvex::prompter().warning(this, kInvalidTitle, kInvalidText);
    return value;
}

double CalculateResolution::axisLength(int axis) const
{
    if (!parentWindow)
        return 0.0;
    const qorvex::ArrayPtr volume = parentWindow->octVolume();
    if (!volume || volume->ndim() != 3)
        return 0.0;
    return static_cast<double>(volume->dim(axis));
}
