#include "destinations/comments/PlaceholderImages.h"

#include <cstring>

#include <QImageReader>

#include "destinations/comments/CommentRecords.h"

namespace hv::comments {

QImage placeholderAvatar(const char* name) {
    // Loaded once each; QImage shares its pixels between copies.
    static const QImage row(QStringLiteral(":/avatars/transparent-no-profile-pic.png"));
    static const QImage bubble(QStringLiteral(":/avatars/facebook-default-no-profile-pic.png"));
    if (std::strcmp(name, kRowPlaceholderImage) == 0) return row;
    if (std::strcmp(name, kBubblePlaceholderImage) == 0) return bubble;
    return {};
}

QImage builtInPicture(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    QImageReader reader(QStringLiteral(":/avatars/") + QString::fromStdString(name));
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

}  // namespace hv::comments
