#include "ui/controls/WhiteTextField.h"

#include <cmath>
#include <utility>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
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
    // The scroll bar shows only while edited (the field is then up to five lines high).
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    const int bound = hasFocus() ? editingHeight() : kLineHeight;
    const int height = std::min(bound, std::max(kLineHeight, static_cast<int>(std::ceil(measure.size().height()))));
    return QSize(width, height);
}

QSize WhiteTextField::minimumSizeHint() const {
    return QSize(QPlainTextEdit::minimumSizeHint().width(), intrinsicContentSize().height());
}

int WhiteTextField::editingHeight() const {
    // Measured as the lines are: a text of exactly that many lines.
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(document()->documentMargin());
    measure.setPlainText(QString(kEditingLines - 1, QChar('\n')));
    return std::max(kLineHeight, static_cast<int>(std::ceil(measure.size().height())));
}

void WhiteTextField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Qt::white);  // the caret takes the text's colour
    setPalette(palette);
    if (!mIsTitle) {
        zapLocationTag();
        QTimer::singleShot(1, this, [this] { zapLocationTag(); });
    }
    // Becoming the editor selects the whole text; it collapses to its start
    // once the click that focused the field is over (its press put the caret
    // where it fell), or on the next turn when the keyboard focused it.
    selectAll();
    mCaretToStartOnRelease = event->reason() == Qt::MouseFocusReason;
    QTimer::singleShot(0, this, [this] { caretToStart(); });
    updateGeometry();
}

void WhiteTextField::caretToStart() {
    QTextCursor cursor = textCursor();
    cursor.setPosition(0);
    setTextCursor(cursor);
}

void WhiteTextField::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    if (std::exchange(mCaretToStartOnRelease, false)) caretToStart();
}

void WhiteTextField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // The field's own context menu, say, leaves the edit going.
    if (event->reason() == Qt::PopupFocusReason) return;
    mCaretToStartOnRelease = false;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setValue(0);  // one line again: its first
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
