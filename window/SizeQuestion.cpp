/*
 * Puts a size mismatch to the user as a Yes/No question and hands the choice back as a bool,
 * changing no data itself.
 */
#include "window/SizeQuestion.h"

#include "qorvex/widgets/prompter.h"

bool askOctaSizeMismatch(QWidget* parent, const qorvex::ArrayPtr& oct, const qorvex::ArrayPtr& octa) {
    const auto answer = qorvex::prompter().question(
        parent, QStringLiteral("Data Size Mismatch"),
        QStringLiteral("The OCTA data size %1 does not match the loaded OCT data size %2.\n\n"
                       "Loading it will remove the OCT data. Do you want to continue?")
            .arg(octa->shapeText(), oct->shapeText()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Anything but Yes keeps the OCT.
    return answer == QMessageBox::Yes;
}
