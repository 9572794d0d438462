/*
 * Checks what is typed into a text field and turns stored values into the text shown for them.
 * Both validators answer only Acceptable or Invalid, so a line edit drops a refused keystroke at
 * once, and they beep on each refusal through the installed service or, without one, through Qt.
 * The transformers take one path: read a number out of the value, then print it in a fixed format.
 */
#include "ui/controls/Formatters.h"

#include <cstdio>

#include <QApplication>

#include "ui/controls/ControlsServices.h"

namespace hv {

namespace {

void beep() {
    if (controlsServices().beep)
        controlsServices().beep();
    else
        QApplication::beep();
}

// The number a value carries: numbers, and texts that are one number.
std::optional<double> numberIn(const Value& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok) return number;
    }
    return std::nullopt;
}

}  // namespace

bool NumericTextFieldFormatter::isPartialStringValid(const QString& partial) const {
    std::int64_t number = 0;
    for (QChar c : partial) {
        if (c < '0' || c > '9') return false;
        // Checked as it grows: a text past the maximum never wraps back below it.
        number = number * 10 + (c.unicode() - '0');
        if (number > mMaximum) return false;
    }
    return true;
}

QValidator::State NumericTextFieldFormatter::validate(QString& input, int&) const {
    if (isPartialStringValid(input)) return Acceptable;
    beep();
    return Invalid;
}

QValidator::State CustomTextFieldFormatter::validate(QString& input, int&) const {
    if (isPartialStringValid(input)) return Acceptable;
    beep();
    return Invalid;
}

template <typename... Args>
std::string printed(const char* format, Args... args) {
    // %.1f of the largest float takes 41 characters; snprintf would cut a longer text, not
    // overrun.
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string SecondsFormatter::transformedValue(const Value& value) {
    const auto number = numberIn(value);
    return number ? printed("%.1f", static_cast<double>(static_cast<float>(*number))) : std::string();
}

std::string BufferBytesFormatter::transformedValue(const Value& value) {
    const auto number = numberIn(value);
    return number ? printed("%09ld", static_cast<long>(*number)) : std::string();
}

std::string MBpsValueTransformer::transformedValue(const Value& value) {
    const auto number = numberIn(value);
    return number ? printed("%.2f Mbps", static_cast<double>(static_cast<float>(*number)) / 125000.0) : std::string();
}

void setCompletionBlock(QAbstractAnimation* animation, std::function<void()> completion) {
    // As the connection's context, the animation takes the stored completion with it when
    // destroyed; a second call adds a completion beside the first.
    QObject::connect(animation, &QAbstractAnimation::finished, animation, [completion = std::move(completion)] {
        if (completion) completion();
    });
}

}  // namespace hv
