#pragma once
// How the overlay renderer lays out an attributed text, for the text editors
// to measure and fill their own documents the same way.
#include <functional>

#include <QSizeF>
#include <QTextCharFormat>

#include "scenes/model/AttributedText.h"

class QTextCursor;
class QTextDocument;

namespace hv {

// The size of the document's whole lines, laid out `width` wide without
// margins, that fit in `height` (a frame setter's suggested size).
QSizeF layoutSize(QTextDocument& document, double width, double height);

// Inserts the text at the cursor run by run: a run's characters in the format
// `formatFor` gives its attributes, a line feed as a new block, and each
// attachment character of a run that carries an attachment through
// `insertAttachment` (which inserts its picture, or leaves it out).
using AttachmentInserter =
    std::function<void(QTextCursor& cursor, const TextAttachment& attachment, const QTextCharFormat& format)>;
void insertRuns(QTextCursor& cursor, const AttributedText& text,
                const std::function<QTextCharFormat(const TextAttributes&)>& formatFor,
                const AttachmentInserter& insertAttachment);

}  // namespace hv
