/*
 * Drives the field with real clicks and key presses in a shown window, after checking the tag
 * cutting on its own. The fixture puts a title and a description beside one middle widget and
 * records each text the description hands to setDescText. Since the field finishes its focus work
 * in timers of 0 and 1 ms, a click helper lets the event loop run before a test reads the text or
 * the caret.
 */
#include "ui/controls/WhiteTextField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"
#include "ui/controls/ControlsServices.h"

namespace hv {
namespace {

// The cut is made at the first tag and the rest is trimmed, so "  spaced  — at A — at B" leaves
// "spaced" and a text that begins with the tag leaves nothing. A plain hyphen is another character
// and cuts nothing.
TEST(WhiteTextFieldTag, PlaceTagIsCutOffTheDescription) {
    const struct {
        const char* text;
        const char* zapped;
    } rows[] = {
        {"Live from the shop \u2014 at Corner Café", "Live from the shop"},
        {"Live from the shop", "Live from the shop"},
        {"  spaced  \u2014 at A \u2014 at B", "spaced"},
        {"\u2014 at Somewhere", ""},
        {"a - at dash is not the tag", "a - at dash is not the tag"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(withoutLocationTag(QString::fromUtf8(row.text)).toStdString(), row.zapped) << row.text;
}

class WhiteTextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds the fixture, so TearDown has to drop it before the fixture goes.
        controlsServices().setDescText = [this](const std::string& text) { descriptions.push_back(text); };
        middle = new QWidget(window.widget());
        // The x of 386 sets the width both fields measure by: 386 less the gap of 76 is 310.
        middle->setGeometry(386, 10, 20, 20);
        title = new WhiteTextField(window.widget());
        title->setIsTitle(true);
        title->setPlaceholderText("Enter a title");
        title->setMiddleButton(middle);
        title->setGeometry(10, 10, 300, 32);
        // Comes after setPlaceholderText, because the font weight is chosen by looking for "title"
        // in the placeholder.
        title->awakeFromNib();
        desc = new WhiteTextField(window.widget());
        desc->setPlaceholderText("Describe it");
        desc->setMiddleButton(middle);
        desc->setGeometry(10, 60, 300, 32);
        desc->awakeFromNib();
        window.show();
        window.widget()->activateWindow();
    }
    void TearDown() override { controlsServices() = ControlsServices(); }
    void click(WhiteTextField* field) {
        // The press falls inside the text and puts the caret there, so a caret at 0 afterwards
        // shows that the release moved it.
        QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(100, 10));
        test::pumpUntil([] { return false; }, 0.05);
    }

    test::ControlsTestWindow window{QSize(420, 200)};
    QWidget* middle = nullptr;
    WhiteTextField* title = nullptr;
    WhiteTextField* desc = nullptr;
    std::vector<std::string> descriptions;
};

TEST_F(WhiteTextFieldTest, PlaceholderWeightFollowsTheField) {
    EXPECT_EQ(title->font().weight(), QFont::Normal);
    EXPECT_EQ(desc->font().weight(), QFont::Light);
    EXPECT_EQ(desc->font().pointSizeF(), 12);
}

TEST_F(WhiteTextFieldTest, ClickingIntoTheDescriptionDropsThePlaceTagAndLeavesTheCaretAtTheStart) {
    desc->setPlainText(QString::fromUtf8("Opening night \u2014 at The Venue"));
    click(desc);
    EXPECT_EQ(desc->text(), "Opening night");
    EXPECT_EQ(desc->textCursor().position(), 0);
    EXPECT_FALSE(desc->textCursor().hasSelection());
    title->setPlainText(QString::fromUtf8("Title \u2014 at The Venue"));
    click(title);
    // focusInEvent cuts the tag for a field that is not the title.
    EXPECT_EQ(title->text(), QString::fromUtf8("Title \u2014 at The Venue")) << "the title keeps it";
    EXPECT_EQ(title->textCursor().position(), 0);
    EXPECT_FALSE(title->textCursor().hasSelection());
}

TEST_F(WhiteTextFieldTest, DescriptionGrowsWhileEditedAndGoesToTheDestinationAfter) {
    click(desc);
    EXPECT_EQ(desc->intrinsicContentSize(), QSize(386 - 76, 32));
    QTest::keyClicks(desc->viewport(), "first line");
    // Shift keeps Return from ending the edit, and toPlainText gives the break back as "\n".
    QTest::keyClick(desc->viewport(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(desc->viewport(), "second line");
    QTest::keyClick(desc->viewport(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(desc->viewport(), "third line");
    EXPECT_GT(desc->intrinsicContentSize().height(), 32);
    window.save("whitetextfield-editing");
    // Focus moving to the title ends the description's edit, which hands over its text once and
    // returns it to one line.
    click(title);
    EXPECT_EQ(desc->intrinsicContentSize().height(), 32);
    EXPECT_EQ(descriptions, std::vector<std::string>{"first line\nsecond line\nthird line"});
    descriptions.clear();
    QTest::keyClicks(title->viewport(), "A title");
    title->clearFocus();
    EXPECT_TRUE(descriptions.empty()) << "ending the title's edit leaves the description alone";
}

TEST_F(WhiteTextFieldTest, ReturnEndsTheEditAndALongerTextThanTheLimitIsRefused) {
    int beeps = 0;
    controlsServices().beep = [&] { ++beeps; };
    desc->setMaximumLength(5);
    click(desc);
    // The limit of 5 counts UTF-16 units: five of these letters fit, though they take ten bytes.
    for (const QChar letter : QString::fromUtf8("Привет")) {  // six letters, twelve bytes
        // The key code names no letter, so the field inserts the event's text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(desc->viewport(), &press);
    }
    EXPECT_EQ(desc->text(), QString::fromUtf8("Приве"));
    // Only the sixth letter passes the limit; cutting it back changes the text again, but
    // mReverting stops a second round and a second beep.
    EXPECT_EQ(beeps, 1);
    QTest::keyClick(desc->viewport(), Qt::Key_Return);
    EXPECT_FALSE(desc->hasFocus()) << "Return ends the edit";
    EXPECT_EQ(descriptions, std::vector<std::string>{"Приве"});
    // The title takes no line break: Return with Shift ends its edit too.
    click(title);
    QTest::keyClicks(title->viewport(), "Show");
    QTest::keyClick(title->viewport(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_FALSE(title->hasFocus());
    EXPECT_EQ(title->text(), "Show");
}

}  // namespace
}  // namespace hv
