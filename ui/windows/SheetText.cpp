#include "ui/windows/SheetText.h"

#include <algorithm>

#include <QFontDatabase>
#include <QString>

namespace hv::sheetText {

std::string stringFromHTML(const std::string& html, bool centred) {
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const int size = std::max(8, int(general.pointSizeF()) - 2);
    const QString span = QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px; color:#6d6d6d\">%3</span>")
                             .arg(general.family().toHtmlEscaped())
                             .arg(size)
                             .arg(QString::fromStdString(html));
    if (!centred) return span.toStdString();
    return ("<div align=\"center\">" + span + "</div>").toStdString();
}

std::string escape(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped().toStdString(); }

}  // namespace hv::sheetText
