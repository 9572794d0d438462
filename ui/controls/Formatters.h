#pragma once
// The text fields' formatters (as validators) and the value transformers the
// windows' bindings use by name. A refused edit beeps.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <QAbstractAnimation>
#include <QValidator>

#include "platform/foundation/Value.h"

namespace hv {

// Accepts decimal digits only whose value is at most maximumLength (the empty
// text too); the object value is the text itself.
class NumericTextFieldFormatter : public QValidator {
public:
    explicit NumericTextFieldFormatter(QObject* parent = nullptr) : QValidator(parent) {}
    std::int32_t maximumLength() const { return mMaximum; }
    void setMaximumLength(std::int32_t maximum) { mMaximum = maximum; }
    // The rule alone, without the beep.
    bool isPartialStringValid(const QString& partial) const;
    State validate(QString& input, int& pos) const override;

private:
    std::int32_t mMaximum = std::numeric_limits<std::int32_t>::max();
};

// Accepts a text of at most maximumLength characters.
class CustomTextFieldFormatter : public QValidator {
public:
    explicit CustomTextFieldFormatter(QObject* parent = nullptr) : QValidator(parent) {}
    std::int32_t maximumLength() const { return mMaximum; }
    void setMaximumLength(std::int32_t maximum) { mMaximum = maximum; }
    bool isPartialStringValid(const QString& partial) const { return partial.size() <= mMaximum; }
    State validate(QString& input, int& pos) const override;

private:
    std::int32_t mMaximum = std::numeric_limits<std::int32_t>::max();
};

// Value transformers: a value without a number becomes the empty text.
struct SecondsFormatter {
    static std::string transformedValue(const Value& value);  // "%.1f"
};
struct BufferBytesFormatter {
    static std::string transformedValue(const Value& value);  // "%09ld"
};
struct MBpsValueTransformer {
    static std::string transformedValue(const Value& value);  // "%.2f Mbps" of bytes per second / 125000
};

// Runs `completion` when the animation finishes, not when it is stopped before its end.
void setCompletionBlock(QAbstractAnimation* animation, std::function<void()> completion);

}  // namespace hv
