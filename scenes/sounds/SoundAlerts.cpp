/*
 * Builds a message box from a SoundAlert and opens it without waiting, so the caller goes on and
 * the outcome arrives through the `finished` callback. The box frees itself when closed.
 */
#include "scenes/sounds/SoundAlerts.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace hv {

void QtSoundAlerts::showAlert(QWidget* window, const SoundAlert& alert, std::function<void(bool suppressed)> finished) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(alert.title));
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.text));
    QPushButton* button = box->addButton(QString::fromStdString(alert.button), QMessageBox::AcceptRole);
    box->setDefaultButton(button);
    QCheckBox* suppress = nullptr;
    if (alert.showsSuppressionButton) {
        suppress = new QCheckBox(QString::fromUtf8(kSuppressionTitle), box);
        box->setCheckBox(suppress);
    }
    // The check box is a child of the message box, which is also the connection's context, so the
    // pointer holds while this runs; without a check box the answer is false.
    QObject::connect(box, &QMessageBox::finished, box, [suppress, finished = std::move(finished)](int) {
        if (finished) finished(suppress && suppress->isChecked());
    });
    box->open();
}

}  // namespace hv
