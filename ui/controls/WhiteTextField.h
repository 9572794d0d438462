#pragma once
// WhiteTextField: the main window's broadcast title (titleField) and
// description (descField). White text on the dark window; the field grows with
// its wrapped text while edited and returns to one 32-point line after; editing
// starts with the caret at the start and nothing selected. The description
// loses a trailing place tag ("— at " and a place name) when editing starts and
// goes to the current destination when editing ends. Return ends the edit
// (Shift+Return breaks a line of the description). A
// text longer than the destination's limit is cut to it with a beep: a letter
// typed past it is refused. Main thread only.
#include <QPlainTextEdit>
#include <QPointer>

namespace hv {

// The text before the first "— at ", trimmed.
QString withoutLocationTag(const QString& text);

class WhiteTextField : public QPlainTextEdit {
public:
    static constexpr int kLineHeight = 32;
    // While edited it grows up to five lines and scrolls beyond: a long pasted
    // text must not push the bar under the preview off the window.
    static constexpr int kEditingLines = 5;
    static constexpr int kMiddleButtonGap = 76;

    explicit WhiteTextField(QWidget* parent = nullptr);

    bool isTitle() const { return mIsTitle; }
    void setIsTitle(bool isTitle) { mIsTitle = isTitle; }
    void setMiddleButton(QWidget* button) { mMiddleButton = button; }
    void setGradientView(QWidget* view) { mGradientView = view; }
    QString text() const { return toPlainText(); }
    void setText(const QString& text);
    // The longest text the field takes, in characters as the destinations
    // count them (UTF-16 units); -1 for no limit.
    void setMaximumLength(int characters) { mMaximumLength = characters; }
    int maximumLength() const { return mMaximumLength; }

    // The interface file's set-up: the placeholder in white, 12 pt, regular for
    // the title's ("title" in it) and light otherwise.
    void awakeFromNib();
    void zapLocationTag();
    void deselect();
    QSize intrinsicContentSize() const;
    QSize sizeHint() const override { return intrinsicContentSize(); }
    // No taller than its measure: a scroll area asks for room for its scroll
    // bar's arrows, which made the one line three lines high.
    QSize minimumSizeHint() const override;
    bool editing() const { return hasFocus(); }
    // The tallest the field grows while edited: five lines of its font.
    int editingHeight() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void textDidChange();
    void caretToStart();
    bool tooLong(const QString& text) const;
    bool mIsTitle = false;
    int mMaximumLength = -1;
    bool mReverting = false;
    bool mCaretToStartOnRelease = false;  // focused by a press: the caret goes to the start at its release
    QPointer<QWidget> mMiddleButton;
    QPointer<QWidget> mGradientView;
};

}  // namespace hv
