#pragma once
// What a widget that takes typing shows: its text, for the kinds of field the
// studio has; "" for other widgets.
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QTextEdit>

namespace hv::test {

inline QString shownText(const QWidget* widget) {
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->toPlainText();
    if (auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->toPlainText();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    return {};
}

}  // namespace hv::test
