/*
 * Tests the field validators, the value transformers and the animation completion. The fixture
 * puts a counter in place of the beep service, so the validator tests can tell an edit accepted in
 * silence from one refused with a beep. The transformers and the animation need no counter and use
 * plain tests.
 */
#include "ui/controls/Formatters.h"

#include <QVariantAnimation>

#include <gtest/gtest.h>

#include "tests/support/DestinationQtApp.h"
#include "ui/controls/ControlsServices.h"

namespace hv {
namespace {

class FormattersTest : public ::testing::Test {
protected:
    void SetUp() override {
        controlsServices().beep = [this] { ++beeps; };
    }
    // The services are shared by the whole program; the stored lambda holds this fixture and must
    // not outlive it.
    void TearDown() override { controlsServices() = ControlsServices(); }
    QValidator::State validate(const QValidator& validator, QString text) {
        int pos = static_cast<int>(text.size());
        return validator.validate(text, pos);
    }
    int beeps = 0;
};

TEST_F(FormattersTest, NumericFormatterAcceptsDigitsUpToItsMaximum) {
    NumericTextFieldFormatter seconds;
    seconds.setMaximumLength(9999);
    // Leading zeros add nothing to the value, so "0009999" passes at a maximum of 9999; sign and
    // space fail as non-digits.
    const struct {
        const char* text;
        bool accepted;
    } rows[] = {{"", true},     {"0", true},   {"9999", true}, {"0009999", true},     {"10000", false},
                {"12a", false}, {"-1", false}, {" 1", false},  {"4294967296", false}, {"99999999999999999999", false}};
    for (const auto& row : rows) {
        // beeps runs on over the rows, so each row compares with the count before it.
        const int before = beeps;
        EXPECT_EQ(validate(seconds, row.text), row.accepted ? QValidator::Acceptable : QValidator::Invalid) << row.text;
        EXPECT_EQ(beeps - before, row.accepted ? 0 : 1) << row.text;
    }
}

TEST_F(FormattersTest, NumericFormatterRefusesNumbersThatWrapPastThirtyTwoBits) {
    NumericTextFieldFormatter any;  // maximum: the largest 32-bit integer
    EXPECT_EQ(validate(any, "2147483647"), QValidator::Acceptable);
    EXPECT_EQ(validate(any, "2147483648"), QValidator::Invalid);
    EXPECT_EQ(validate(any, "4294967296"), QValidator::Invalid);            // 2^32: wraps to 0 in 32 bits
    EXPECT_EQ(validate(any, "18446744073709551616"), QValidator::Invalid);  // 2^64
}

TEST_F(FormattersTest, CustomFormatterLimitsTheLength) {
    CustomTextFieldFormatter five;
    five.setMaximumLength(5);
    EXPECT_EQ(validate(five, "hello"), QValidator::Acceptable);
    EXPECT_EQ(validate(five, "hello!"), QValidator::Invalid);
    // The accented letter is two bytes in UTF-8 but one QChar, so the text counts five.
    EXPECT_EQ(validate(five, QString::fromUtf8("héllo")), QValidator::Acceptable);
    EXPECT_EQ(beeps, 1);
}

TEST(ValueTransformers, NumbersBecomeTextsOthersTheEmptyText) {
    EXPECT_EQ(MBpsValueTransformer::transformedValue(250000), "2.00 Mbps");
    EXPECT_EQ(BufferBytesFormatter::transformedValue(42), "000000042");
    EXPECT_EQ(SecondsFormatter::transformedValue(1.5), "1.5");
    // 2.25 is exact in binary, a tie that printf rounds to the even digit: 2.2, not 2.3.
    EXPECT_EQ(SecondsFormatter::transformedValue("2.25"), "2.2");  // a text holding a number counts
    for (const Value& none : {Value(nullptr), Value("fast"), Value::array(), Value::object()}) {
        EXPECT_EQ(SecondsFormatter::transformedValue(none), "") << none.dump();
        EXPECT_EQ(BufferBytesFormatter::transformedValue(none), "") << none.dump();
        EXPECT_EQ(MBpsValueTransformer::transformedValue(none), "") << none.dump();
    }
}

TEST(AnimationCompletion, RunsOnlyWhenTheAnimationFinishes) {
    test::destinationQtApp();
    int finished = 0, stopped = 0;
    QVariantAnimation whole, cut;
    for (QVariantAnimation* a : {&whole, &cut}) {
        a->setDuration(50);
        a->setStartValue(0.0);
        a->setEndValue(1.0);
    }
    setCompletionBlock(&whole, [&] { ++finished; });
    setCompletionBlock(&cut, [&] { ++stopped; });
    whole.start();
    cut.start();
    cut.stop();
    EXPECT_TRUE(test::pumpUntil([&] { return finished == 1; }, 10));
    // Both run 50 ms from about the same moment, so cut would have ended by now had it not been
    // stopped.
    EXPECT_EQ(stopped, 0);
}

}  // namespace
}  // namespace hv
