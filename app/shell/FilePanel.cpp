/*
 * Opens a file dialog without blocking: the call returns at once, `done` gets its answer later
 * from the finished signal, and the dialog deletes itself on closing.
 */
#include "app/shell/FilePanel.h"

#include <QFileDialog>

namespace hv {

void openFilePanel(QWidget* window, const std::string& message, const std::vector<std::string>& extensions,
                   std::function<void(std::optional<std::string>)> done) {
    auto* dialog = new QFileDialog(window, QString::fromStdString(message));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    QStringList patterns;
    for (const std::string& e : extensions) patterns << "*." + QString::fromStdString(e);
    // The message `Pick` with png and jpg gives `Pick (*.png *.jpg)`; Qt takes the patterns from
    // the brackets.
    dialog->setNameFilter(QString::fromStdString(message) + " (" + patterns.join(' ') + ")");
    // Window modality needs a parent to block, so without one the whole application is blocked.
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.front().toStdString());
        else
            done(std::nullopt);
    });
    dialog->open();
}

}  // namespace hv
