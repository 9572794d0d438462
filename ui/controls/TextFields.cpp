/*
 * Implements three text fields that change how Qt handles the mouse or sizes a widget. A clickable
 * field turns a left press into its action. A link label remembers a press, and on release maps
 * its text to an address, which it passes to the shared services. The growing field measures its
 * text in a separate document while it has focus and otherwise reports the size it remembered.
 */
#include "ui/controls/TextFields.h"

#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QTextDocument>
#include <QTimer>

#include "ui/controls/ControlsServices.h"

namespace hv {

void HVClickableTextField::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLineEdit::mousePressEvent(event);
    // Without an action a left press is swallowed; it never reaches QLineEdit.
    if (mAction) mAction(this);
}

std::string vxHandLinkURL(const std::string& text, const VXHandLinks& links) {
    if (!links.makerAddress.empty() && text == links.makerAddress) return links.makerURL;
    if (text == VXHandTextField::kGphotoText) return links.gphotoURL;
    // rfind from position 0 tests only the start of the text. An empty prefix would match every
    // text, hence the check before it.
    if (!links.privacyText.empty() && text.rfind(links.privacyText, 0) == 0) return links.privacyURL;
    return {};
}

VXHandTextField::VXHandTextField(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

VXHandLinks& VXHandTextField::links() {
    static VXHandLinks shared;
    return shared;
}

void VXHandTextField::mousePressEvent(QMouseEvent* event) {
    // The click that brings the window forward does not act.
    mTracking = event->button() == Qt::LeftButton && window()->isActiveWindow();
}

void VXHandTextField::mouseReleaseEvent(QMouseEvent* event) {
    if (!mTracking) return;
    // Cleared before the position is tested, so a release outside ends the press too.
    mTracking = false;
    if (!rect().contains(event->position().toPoint())) return;
    const ControlsServices& services = controlsServices();
    const std::string url = vxHandLinkURL(text().toStdString(), links());
    if (url.empty()) {
        if (services.showLicenses) services.showLicenses();
    } else if (services.openURL) {
        services.openURL(url);
    }
}

GrowingTextField::GrowingTextField(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the layout ask for sizeHint again, since the height depends on the text.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

QSize GrowingTextField::intrinsicContentSize() const {
    if (!mEditing && mLastSize.isValid()) return mLastSize;
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(document()->documentMargin());
    measure.setPlainText(toPlainText().isEmpty() ? QStringLiteral(" ") : toPlainText());
    measure.setTextWidth(viewport()->width());
    const int height = static_cast<int>(std::ceil(measure.size().height())) + 5;
    // Text past the limit keeps the last size and does not grow to 180. Only a first measurement
    // is cut: 400 becomes 180 when nothing is remembered yet.
    if (height > kMaxHeight && mLastSize.isValid()) return mLastSize;
    mLastSize = QSize(QPlainTextEdit::sizeHint().width(), std::min(height, kMaxHeight));
    return mLastSize;
}

void GrowingTextField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    // Set before updateGeometry, so that the next size request measures the text again.
    mEditing = true;
    updateGeometry();
    // The caret goes to the end, nothing selected, once focusing is done.
    QTimer::singleShot(0, this, [this] {
        QTextCursor cursor = textCursor();
        cursor.movePosition(QTextCursor::End);
        setTextCursor(cursor);
    });
}

void GrowingTextField::focusOutEvent(QFocusEvent* event) {
    updateGeometry();
    QPlainTextEdit::focusOutEvent(event);
    mEditing = false;
    updateGeometry();
}

}  // namespace hv
