#pragma once
// The text view of the text, ticker and countdown editor: it previews the
// overlay's background box behind the text, keeps pasted text free of
// highlights and links, applies font and colour changes to the whole text
// when nothing is selected, and confirms the sheet on Return.
#include <QFont>
#include <QTextEdit>

namespace hv {

class HVTextBoxWindowController;

class HalvoVidaTextView : public QTextEdit {
public:
    explicit HalvoVidaTextView(QWidget* parent = nullptr);

    void setController(HVTextBoxWindowController* controller) { mController = controller; }
    HVTextBoxWindowController* controller() const { return mController; }
    bool isCountdown() const { return mIsCountdown; }
    void setIsCountdown(bool countdown) { mIsCountdown = countdown; }
    // The font last applied to the whole text.
    QFont font() const { return mFont; }
    void awakeFromNib();

    // The font panel's choice: the whole text with nothing selected, else the selection.
    void changeFont(const QFont& font);
    // The colour panel's colour: the whole text with nothing selected, else the selection.
    void changeColor(const QColor& colour);

    // Removes every highlight and link from the whole text.
    void removeBackgroundsAndLinks();

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void drawViewBackground(QPainter& painter);
    void setContainerInset(int x, int y);

    HVTextBoxWindowController* mController = nullptr;
    QFont mFont;
    bool mIsCountdown = false;
};

}  // namespace hv
