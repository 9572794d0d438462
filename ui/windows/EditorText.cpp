#include "ui/windows/EditorText.h"

#include <cstring>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariant>

#include "scenes/model/OverlayTextLayout.h"

namespace hv::editor {

int shadowProperty() { return QTextFormat::UserProperty + 41; }

QColor qColor(const image::Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

image::Color color(const QColor& c) {
    const QColor rgb = c.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QFont qFont(const TextAttributes& a) {
    QFont font(QString::fromStdString(a.fontName));
    font.setPointSizeF(a.fontSize > 0 ? a.fontSize : 12);
    font.setBold(a.bold);
    font.setItalic(a.italic);
    return font;
}

TextAttributes attributes(const QTextCharFormat& format) {
    TextAttributes a;
    const QFont font = format.font();
    const QStringList families = format.fontFamilies().toStringList();
    a.fontName = (families.isEmpty() ? font.family() : families.front()).toStdString();
    a.fontSize = font.pointSizeF() > 0 ? font.pointSizeF() : 12;
    a.bold = font.bold();
    a.italic = font.italic();
    a.color =
        format.foreground().style() == Qt::NoBrush ? image::Color{0, 0, 0, 1} : color(format.foreground().color());
    if (format.hasProperty(shadowProperty())) a.shadowRadius = format.doubleProperty(shadowProperty());
    return a;
}

QTextCharFormat charFormat(const TextAttributes& a) {
    QTextCharFormat format;
    format.setFont(qFont(a), QTextCharFormat::FontPropertiesAll);
    format.setForeground(qColor(a.color));
    if (a.shadowRadius) format.setProperty(shadowProperty(), *a.shadowRadius);
    return format;
}

AttributedText attributedText(const QTextDocument& document) {
    AttributedText text;
    TextAttributes last;
    bool first = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!first) text.append(u"\n", last);
        first = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            last = attributes(format);
            if (format.isImageFormat()) {
                const QTextImageFormat picture = format.toImageFormat();
                auto attachment = std::make_shared<TextAttachment>();
                attachment->image =
                    document.resource(QTextDocument::ImageResource, QUrl(picture.name())).value<QImage>();
                attachment->bounds = {picture.width(), picture.height()};
                TextAttributes withPicture = last;
                withPicture.attachment = attachment;
                for (int i = 0; i < fragment.length(); ++i) text.append(u"\uFFFC", withPicture);
                continue;
            }
            const QString s = fragment.text();
            text.append(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())), last);
        }
    }
    return text;
}

void setAttributedText(QTextDocument& document, const AttributedText& text) {
    document.clear();
    QTextCursor cursor(&document);
    int pictures = 0;
    auto insertPicture = [&](QTextCursor& at, const TextAttachment& attachment, const QTextCharFormat& format) {
        const QString name = QStringLiteral("editor-attachment-%1").arg(pictures++);
        document.addResource(QTextDocument::ImageResource, QUrl(name), attachment.image);
        QTextImageFormat picture;
        picture.merge(format);
        picture.setName(name);
        if (attachment.bounds.width > 0) picture.setWidth(attachment.bounds.width);
        if (attachment.bounds.height > 0) picture.setHeight(attachment.bounds.height);
        at.insertImage(picture);
    };
    insertRuns(cursor, text, charFormat, insertPicture);
    if (!text.empty()) {
        // An empty block takes the format of the text so that typing continues in it.
        QTextCursor start(&document);
        start.setBlockCharFormat(charFormat(text.attributesAt(0)));
    }
}

std::uint64_t alignmentAt(const QTextDocument& document, int position) {
    const Qt::Alignment a = document.findBlock(position).blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignRight) return 1;
    if (a & Qt::AlignHCenter) return 2;
    return 0;
}

void setAlignment(QTextDocument& document, std::uint64_t alignment) {
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(alignment == 1 ? Qt::AlignRight : alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft);
    cursor.mergeBlockFormat(format);
}

Value fontValue(const QFont& font) { return font.toString().toStdString(); }

std::optional<QFont> fontFromValue(const Value& value) {
    if (!value.is_string()) return std::nullopt;
    QFont font;
    if (!font.fromString(QString::fromStdString(value.get<std::string>()))) return std::nullopt;
    return font;
}

Value colorValue(const QColor& colour) { return colour.name(QColor::HexArgb).toStdString(); }

std::optional<QColor> colorFromValue(const Value& value) {
    if (value.is_string()) {
        const QColor c(QString::fromStdString(value.get<std::string>()));
        if (c.isValid()) return c;
        return std::nullopt;
    }
    if (value.is_binary() && value.get_binary().size() == 4 * sizeof(float)) {
        float parts[4];
        std::memcpy(parts, value.get_binary().data(), sizeof parts);
        return QColor::fromRgbF(parts[0], parts[1], parts[2], parts[3]);
    }
    return std::nullopt;
}

}  // namespace hv::editor
