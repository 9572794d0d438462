// Key titles shortened in the middle, and values escaped for commands.
#include <gtest/gtest.h>

#include <QFontInfo>

#include <cmath>
#include <QFont>

#include "plugins/streamdeck/ButtonTitles.h"
#include "tests/support/OffscreenQtApp.h"

namespace hv::streamdeck {
namespace {

TEST(ButtonTitles, EscapedValuesKeepTheirCommandWhole) {
    const std::pair<const char*, const char*> golden[] = {
        {"a=b&c+d é", "a%3Db%26c%2Bd%20%C3%A9"},
        {"/home/me/My Movies/clip one.mov", "%2Fhome%2Fme%2FMy%20Movies%2Fclip%20one.mov"},
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        {"a#b?c%d", "a%23b%3Fc%25d"},
        {"", ""},
    };
    for (const auto& [value, escaped] : golden) EXPECT_EQ(escapeURLComponent(value), escaped) << value;
}

// Widths from a rule of the test: the full title never fits, a candidate
// fits when `fits` says so.
std::string shortened(const std::string& title, const std::function<bool(const QString&)>& fits) {
    return truncatedTitle(title, [&](const QString& text) {
        return text == QString::fromStdString(title) ? 200.0 : fits(text) ? 10.0 : 200.0;
    });
}

TEST(ButtonTitles, ShorteningCutsInTheMiddleAndStopsAtTheLastForm) {
    // The first candidate of a 10-character title keeps all ten.
    EXPECT_EQ(shortened("ABCDEFGHIJ", [](const QString&) { return true; }), "ABCDEF...GHIJ");
    // Each pass drops one more at each side of the cut.
    EXPECT_EQ(shortened("ABCDEFGHIJ", [](const QString& t) { return t.size() <= 11; }), "ABCDE...HIJ");
    // Nothing fits: it ends with three units in front and the last character.
    EXPECT_EQ(shortened("ABCDEFGHIJKLMNOPQRSTUVWXYZ", [](const QString&) { return false; }), "ABC...Z");
    // Blanks at the cut go.
    EXPECT_EQ(shortened("abcde fghi", [](const QString&) { return true; }), "abcde...fghi");
    // A composed character is never split: "e" or "g" with its accent, a
    // flag of two surrogate pairs.
    EXPECT_EQ(shortened("abcde\u0301fghij", [](const QString&) { return true; }), "abcde\u0301...ghij");
    EXPECT_EQ(shortened("abcdefg\u0301hij", [](const QString&) { return true; }), "abcdef...g\u0301hij");
    EXPECT_EQ(shortened("ab\U0001F1F8\U0001F1EAcdefgh", [](const QString& t) { return t.size() <= 11; }),
              "ab\U0001F1F8\U0001F1EA...gh");
}

TEST(ButtonTitles, AWidthOfExactly95PointsIsShortened) {
    EXPECT_EQ(truncatedTitle("ABCDEFGHIJ", [](const QString& t) { return t.size() == 10 ? 95.0 : 94.99; }),
              "ABCDEF...GHIJ");
    EXPECT_EQ(truncatedTitle("ABCDEFGHIJ", [](const QString& t) { return t.size() == 10 ? 94.99 : 0.0; }),
              "ABCDEFGHIJ");
}

// In the keys' real font: a short title stays, a long one is cut to fit.
TEST(ButtonTitles, TitlesAreMeasuredInLiberationSansAtNinePoints) {
    test::offscreenQtApp();
    QFont font(QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans") << "fonts-liberation2 is missing";
    EXPECT_EQ(truncatedTitle("Interview"), "Interview");
    const std::string longTitle = "The Tuesday Evening Interview With Guests";
    ASSERT_GE(titleWidth(QString::fromStdString(longTitle)), 95.0);
    const std::string shown = truncatedTitle(longTitle);
    EXPECT_LT(titleWidth(QString::fromStdString(shown)), 95.0) << shown;
    EXPECT_EQ(shown.rfind("The Tues", 0), 0u) << shown;
    EXPECT_NE(shown.find("..."), std::string::npos);
    EXPECT_EQ(shown.substr(shown.size() - 6), "Guests");
    // Typeset width in points, unhinted: about 36 points, in fractions.
    const double interview = titleWidth("Interview");
    EXPECT_NEAR(interview, 36.0, 0.25);
    EXPECT_NE(interview, std::floor(interview));
    EXPECT_EQ(truncatedTitle(""), "");
}

}  // namespace
}  // namespace hv::streamdeck
