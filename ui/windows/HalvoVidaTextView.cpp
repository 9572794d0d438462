/*
 * Edits the text of a text box and paints the rounded background behind it. Each paint first
 * measures the text, sets the document's margins from the result and fills the box; QTextEdit then
 * draws the text on top. Font and colour changes go to the selection, or to the whole text when
 * nothing is selected. Return and the colour well are passed on to the controller, which may be
 * null and is checked before each use.
 */
#include "ui/windows/HalvoVidaTextView.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include "scenes/model/HVOverlay.h"
#include "scenes/model/OverlayTextLayout.h"
#include "ui/windows/EditorText.h"
#include "ui/windows/HVTextBoxWindowController.h"
#include "ui/windows/TextBoxCountdown.h"

namespace hv {

namespace {

// The view keeps its inset as the root frame's margins, inside the document itself. Measuring with
// them would feed the last inset into the next one, so the copy has them set to 0.
std::unique_ptr<QTextDocument> plainCopy(const QTextDocument& document) {
    std::unique_ptr<QTextDocument> copy(document.clone());
    QTextFrameFormat root = copy->rootFrame()->frameFormat();
    root.setMargin(0);
    copy->rootFrame()->setFrameFormat(root);
    return copy;
}

}  // namespace

HalvoVidaTextView::HalvoVidaTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(true);
    setFrameShape(QFrame::StyledPanel);
}

// charFormat describes the character before the cursor, so the cursor first moves past the first
// one. An empty document leaves mFont as it is.
void HalvoVidaTextView::awakeFromNib() {
    if (document()->isEmpty()) return;
    QTextCursor first(document());
    first.movePosition(QTextCursor::NextCharacter);
    mFont = first.charFormat().font();
}

void HalvoVidaTextView::removeBackgroundsAndLinks() {
    QTextCursor cursor(document());
    // The edit block makes all changes a single undo step.
    cursor.beginEditBlock();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            // Fragments with neither a background nor a link are skipped, so an underline of their
            // own survives.
            if (!format.hasProperty(QTextFormat::BackgroundBrush) && !format.isAnchor() &&
                format.anchorHref().isEmpty())
                continue;
            format.clearBackground();
            format.setAnchor(false);
            format.clearProperty(QTextFormat::AnchorHref);
            format.clearProperty(QTextFormat::AnchorName);
            // A link's colour and underline go with it.
            format.setFontUnderline(false);
            QTextCursor part(document());
            part.setPosition(fragment.position());
            part.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            // The format is replaced, not merged: merging can only add or change properties and
            // would leave the cleared ones in place.
            part.setCharFormat(format);
        }
    }
    cursor.endEditBlock();
}

// Edit blocks nest, so this outer one joins the paste and its clean-up and one undo takes back
// both. The clean-up goes over the whole document, not just the pasted part.
void HalvoVidaTextView::insertFromMimeData(const QMimeData* source) {
    QTextCursor group(document());
    group.beginEditBlock();
    QTextEdit::insertFromMimeData(source);
    removeBackgroundsAndLinks();
    group.endEditBlock();
}

// Without a selection the font becomes the view's own, in mFont, and applies to the whole text. It
// is also merged into the typing format, so that an empty document takes it for the next
// characters. With a selection mFont stays unchanged.
void HalvoVidaTextView::changeFont(const QFont& font) {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        mFont = font;
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        all.mergeCharFormat(format);
        mergeCurrentCharFormat(format);
    } else {
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        cursor.mergeCharFormat(format);
    }
    setFocus();
}

// Chooses between selection and whole text as changeFont does. Only the foreground is in the
// merged format, so fonts stay as they are.
void HalvoVidaTextView::changeColor(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
        mergeCurrentCharFormat(format);
    } else {
        cursor.mergeCharFormat(format);
    }
    setFocus();
}

// Return or Enter without Shift or Alt confirms the text box. Without a controller it falls
// through to QTextEdit and starts a new paragraph.
void HalvoVidaTextView::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = !(event->modifiers() & (Qt::AltModifier | Qt::ShiftModifier));
    if (returnKey && plain && mController) {
        mController->textOkClicked();
        return;
    }
    if (returnKey && !plain) {
        // Shift- and Option-Return break the line.
        textCursor().insertBlock();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void HalvoVidaTextView::focusInEvent(QFocusEvent* event) {
    if (mController && mController->colorWellActive()) mController->deactivateColorWell();
    QTextEdit::focusInEvent(event);
}

// A click into a view that already has the focus brings no focusInEvent, so a countdown closes the
// colour well here.
void HalvoVidaTextView::mousePressEvent(QMouseEvent* event) {
    if (mIsCountdown && mController && mController->colorWellActive()) mController->deactivateColorWell();
    QTextEdit::mousePressEvent(event);
}

void HalvoVidaTextView::setContainerInset(int x, int y) {
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    // This runs while painting, and setting the frame format changes the document, which asks for
    // another paint. Returning early when nothing differs ends that cycle.
    if (root.leftMargin() == x && root.topMargin() == y && root.rightMargin() == x && root.bottomMargin() == y) return;
    root.setLeftMargin(x);
    root.setRightMargin(x);
    root.setTopMargin(y);
    root.setBottomMargin(y);
    document()->rootFrame()->setFrameFormat(root);
}

void HalvoVidaTextView::drawViewBackground(QPainter& painter) {
    if (!mController || !mController->bkgnd()) {
        setContainerInset(0, 0);
        setFrameShape(QFrame::StyledPanel);
        return;
    }
    // Blank text gets no box, and the insets stay as they were.
    if (toPlainText().trimmed().isEmpty()) return;
    const double W = viewport()->width();
    // H is the height of the text laid out without wrapping, and the insets are derived from it.
    double H = 0;
    if (toPlainText().contains(u'\n') || document()->blockCount() > 1) {
        // Measured as one line: the breaks become blanks.
        AttributedText joined = editor::attributedText(*document());
        HVOverlay::removeNewlines(joined);
        QTextDocument copy;
        editor::setAttributedText(copy, joined);
        H = layoutSize(copy, 100000, 1440).height();
    } else {
        H = layoutSize(*plainCopy(*document()), 100000, 100000).height();
    }
    const editor::TextBoxInsets insets = editor::textBoxInsets(H);
    setContainerInset(insets.insetX, insets.insetY);
    // The text may use what the insets leave of the viewport's width. The lower bound of 1 below
    // keeps the layout width positive in a very narrow view.
    const double limit = W - insets.px;
    auto measured = plainCopy(*document());
    const QSizeF S = layoutSize(*measured, std::max(1.0, limit), 100000);
    // The ideal width is what the lines really take up, which can be less than the width they were
    // laid out in.
    const double B = measured->idealWidth();
    const std::optional<QColor> colour = mController->bkgndColor();
    setFrameShape(QFrame::NoFrame);
    // Checked only after the insets are set, so the text keeps its place when the colour is
    // missing or fully transparent.
    if (!colour || colour->alpha() == 0) return;
    int alignment;
    // A countdown takes its alignment from the controller, other text from its first paragraph.
    if (mIsCountdown)
        alignment = int(mController->textAlignment());
    else
        alignment = int(editor::alignmentAt(*document(), 0));
    const editor::TextBoxRect box = editor::textBoxRect(insets, W, S.width(), S.height(), B, alignment);
    QPainterPath path;
    // The box is computed in document coordinates, so the scroll position is subtracted: with y at
    // 10 and a scroll of 30 it starts at -20 and moves with the text.
    path.addRoundedRect(QRectF(box.x, box.y - verticalScrollBar()->value(), box.width, box.height),
                        editor::kTextBoxCornerRadius, editor::kTextBoxCornerRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, *colour);
}

// The inner scope ends the painter before QTextEdit opens its own on the viewport; Qt allows only
// one active painter on a widget at a time.
void HalvoVidaTextView::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        drawViewBackground(painter);
    }
    QTextEdit::paintEvent(event);
}

}  // namespace hv
