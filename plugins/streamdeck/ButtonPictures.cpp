#include "plugins/streamdeck/ButtonPictures.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <map>

namespace hv::streamdeck {

std::optional<std::string> pictureFileForLabel(Action action, const std::string& label) {
    static const std::map<std::string, std::string> pause = {
        {"Pause", "Pause@2x.png"}, {"Resume", "Resume@2x.png"}, {"None", "PauseDisabled@2x.png"}};
    static const std::map<std::string, std::string> startStop = {
        {"Go Vida", "GoVida@2x.png"}, {"Test", "Test@2x.png"},     {"Stop", "EndTest@2x.png"},
        {"Record", "Record@2x.png"},  {"Finish", "Finish@2x.png"}, {"Login", "Login@2x.png"},
        {"Wait", "Wait@2x.png"},      {"OK", "OK@2x.png"}};
    const std::map<std::string, std::string>* table =
        action == Action::pause ? &pause : action == Action::startstop ? &startStop : nullptr;
    if (!table) return std::nullopt;
    const auto found = table->find(label);
    if (found == table->end()) return std::nullopt;
    return found->second;
}

std::optional<std::filesystem::path> GetResourcePath(const std::filesystem::path& folder, const std::string& name) {
    if (name.empty()) return std::nullopt;
    return folder / name;
}

std::optional<std::string> CreateBase64EncodedString(const std::filesystem::path& file) {
    const QImage picture(QString::fromStdString(file.string()));
    if (picture.isNull()) return std::nullopt;
    QImage key(144, 144, QImage::Format_RGBA8888_Premultiplied);
    key.fill(Qt::transparent);
    {
        QPainter painter(&key);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(key.rect(), picture);  // scaled to fill
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!key.save(&buffer, "PNG")) return std::nullopt;
    const QByteArray base64 = png.toBase64();
    if (base64.isEmpty()) return std::nullopt;
    return "data:image/png;base64," + base64.toStdString();
}

}  // namespace hv::streamdeck
