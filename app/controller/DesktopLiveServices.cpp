#include "app/controller/DesktopLiveServices.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "foundation/HalvoLogger.h"
#include "platform/audio/AudioDevices.h"

namespace hv {

bool DesktopLiveServices::hasAMic() {
    audio::AudioSystem& sound = audio::AudioSystem::shared();
    return sound.connected() && !sound.inputDevices().empty();
}

bool DesktopLiveServices::revealFile(const std::string& path) {
    QDBusInterface manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", QDBusConnection::sessionBus());
    if (!manager.isValid()) return false;
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString();
    const QDBusMessage reply = manager.call("ShowItems", QStringList{uri}, QString());
    return reply.type() != QDBusMessage::ErrorMessage;
}

void DesktopLiveServices::openFolder(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void DesktopLiveServices::chooseFolder(const std::string& start, std::function<void(std::optional<std::string>)> done) {
    auto* dialog = new QFileDialog(mWindow, QString(), QString::fromStdString(start));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("Select a folder for recordings"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose Folder"));
    dialog->setWindowModality(mWindow ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(chosen.front().toStdString());
        else
            done(std::nullopt);
    });
    dialog->open();
}

void DesktopLiveServices::showNotification(const std::string& title, const std::string& text) {
    QDBusInterface notifications("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", QDBusConnection::sessionBus());
    if (!notifications.isValid()) {
        HalvoLog("no notification service for \"%s\"", title.c_str());
        return;
    }
    notifications.call("Notify", QStringLiteral("Halvo Vida"), 0u, QString(), QString::fromStdString(title),
                       QString::fromStdString(text), QStringList(), QVariantMap(), -1);
}

void DesktopLiveServices::putOnClipboard(const std::string& text) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    auto* data = new QMimeData;
    const QString value = QString::fromStdString(text);
    data->setText(value);
    const QUrl url(value);
    if (url.isValid() && !url.scheme().isEmpty()) data->setUrls({url});
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace hv
