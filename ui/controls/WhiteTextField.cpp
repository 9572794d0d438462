#include "ui/controls/WhiteTextField.h"

#include <cmath>

#include <QApplication>
#include <QKeyEvent>
#include <QTextDocument>
#include <QTimer>

#include "foundation/Extended.h"
#include "ui/controls/ControlsServices.h"

namespace hv {

namespace {
const QString kLocationTag = QStringLiteral("\u2014 at ");
}

QString withoutLocationTag(const QString& text) {
    const qsizetype at = text.indexOf(kLocationTag);
    return (at < 0 ? text : text.left(at)).trimmed();
}

WhiteTextField::WhiteTextField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Qt::white);
    // The details row lies on the window's light grey: the white text gets a
    // dark ground of its own (a grey apart from the menus' darker one).
    palette.setColor(QPalette::Base, QColor(72, 72, 72));
    setPalette(palette);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
}

void WhiteTextField::awakeFromNib() {
    QFont font = QApplication::font();
    font.setPointSizeF(12);
    font.setWeight(placeholderText().contains("title") ? QFont::Normal : QFont::Light);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::PlaceholderText, Qt::white);
    setPalette(palette);
}

void WhiteTextField::zapLocationTag() {
    const QString zapped = withoutLocationTag(toPlainText());
    if (zapped != toPlainText()) setPlainText(zapped);
    if (mGradientView) mGradientView->update();
}

void WhiteTextField::deselect() {
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    cursor.clearSelection();
    cursor.setPosition(start);
    setTextCursor(cursor);
}

QSize WhiteTextField::intrinsicContentSize() const {
    // Measured up to the control on the field's right; a field without one
    // measures its own width.
    const int width = mMiddleButton ? mMiddleButton->x() - kMiddleButtonGap : viewport()->width();
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(document()->documentMargin());
    measure.setPlainText(toPlainText());
    measure.setTextWidth(std::max(width, 1));
    const int bound = hasFocus() ? kEditingHeight : kLineHeight;
    const int height = std::min(bound, std::max(kLineHeight, static_cast<int>(std::ceil(measure.size().height()))));
    return QSize(width, height);
}

void WhiteTextField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Qt::white);  // the caret takes the text's colour
    setPalette(palette);
    if (!mIsTitle) {
        zapLocationTag();
        QTimer::singleShot(1, this, [this] { zapLocationTag(); });
    }
    // Becoming the editor selects the whole text; on the next turn (after the
    // click that focused it) the selection collapses to its start.
    selectAll();
    QTimer::singleShot(0, this, [this] {
        QTextCursor cursor = textCursor();
        cursor.setPosition(0);
        setTextCursor(cursor);
    });
    updateGeometry();
}

void WhiteTextField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (!mIsTitle && controlsServices().setDescText) controlsServices().setDescText(toPlainText().toStdString());
    updateGeometry();
}

void WhiteTextField::setText(const QString& text) {
    if (text != toPlainText()) setPlainText(text);
}

bool WhiteTextField::tooLong(const QString& text) const {
    return mMaximumLength >= 0 && text.size() > mMaximumLength;
}

void WhiteTextField::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && (mIsTitle || !(event->modifiers() & Qt::ShiftModifier))) {
        clearFocus();  // ends the edit: the description goes to the destination
        if (QWidget* top = window()) top->setFocus(Qt::OtherFocusReason);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void WhiteTextField::textDidChange() {
    if (mReverting) return;
    const QString now = toPlainText();
    // A typed letter past the limit is refused; a longer paste is cut to the
    // limit, never inside a character.
    if (tooLong(now)) {
        mReverting = true;
        const int caret = std::min<int>(textCursor().position(), mMaximumLength);
        setPlainText(QString::fromStdString(truncateTo(now.toStdString(), mMaximumLength)));
        QTextCursor cursor = textCursor();
        cursor.setPosition(std::min<int>(caret, int(toPlainText().size())));
        setTextCursor(cursor);
        mReverting = false;
        if (controlsServices().beep) controlsServices().beep();
    }
    updateGeometry();
    if (!mIsTitle && mGradientView) mGradientView->update();
}

}  // namespace hv
