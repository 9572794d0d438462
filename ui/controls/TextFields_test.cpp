/*
 * Tests the text fields in a real window with simulated mouse events, and the link choice as a
 * plain function. The link test replaces the shared services with lambdas that record what would
 * have been opened, so nothing leaves the test. Fields are created as children of the test window
 * and shown before they get focus or clicks.
 */
#include "ui/controls/TextFields.h"

#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"
#include "ui/controls/ControlsServices.h"

namespace hv {
namespace {

class TextFieldsTest : public ::testing::Test {
protected:
    // The services are shared by the whole program and the tests' lambdas capture locals by
    // reference, so they must be gone before the next test.
    void TearDown() override { controlsServices() = ControlsServices(); }
    test::ControlsTestWindow window{QSize(400, 300)};
};

TEST_F(TextFieldsTest, GrowingFieldKeepsItsLastHeightPastTheLimit) {
    auto* field = new GrowingTextField(window.widget());
    field->setGeometry(10, 10, 200, 30);
    window.show();
    // Focus switches editing on; without it the field would keep returning its first measured
    // size.
    field->setFocus(Qt::OtherFocusReason);
    field->setPlainText("one line");
    const QSize small = field->intrinsicContentSize();
    field->setPlainText("one\ntwo\nthree");
    const QSize grown = field->intrinsicContentSize();
    EXPECT_GT(grown.height(), small.height());
    EXPECT_LE(grown.height(), GrowingTextField::kMaxHeight);
    QString lines;
    for (int i = 0; i < 30; ++i) lines += "line\n";
    field->setPlainText(lines);  // would need far more than 180 pt
    // The text past the limit leaves the three-line size in place, neither cut to 180 nor grown.
    EXPECT_EQ(field->intrinsicContentSize(), grown);
    field->setPlainText("one line");
    // Shrinking is allowed while editing, so this one-line size becomes the remembered one.
    const QSize last = field->intrinsicContentSize();
    field->clearFocus();
    field->setPlainText("one\ntwo\nthree\nfour");
    EXPECT_EQ(field->intrinsicContentSize(), last) << "after editing the remembered size stays";
}

TEST(VXHandLinks, TheTextChoosesWhatOpens) {
    VXHandLinks links;
    links.makerAddress = "www.example.org";
    links.makerURL = "https://www.example.org/";
    links.privacyText = "Privacy Policy";
    links.privacyURL = "https://www.example.org/privacy";
    EXPECT_EQ(vxHandLinkURL("www.example.org", links), "https://www.example.org/");
    EXPECT_EQ(vxHandLinkURL("libgphoto2 source code", links), links.gphotoURL);
    // Only the start has to match, so words after the privacy text do not matter.
    EXPECT_EQ(vxHandLinkURL("Privacy Policy and Terms", links), "https://www.example.org/privacy");
    EXPECT_EQ(vxHandLinkURL("librtmp source code", links), "") << "the notices: no librtmp is shipped";
    EXPECT_EQ(vxHandLinkURL("Open Source Licenses", links), "");
}

TEST_F(TextFieldsTest, HandLinkActsOnAReleaseInsideOnly) {
    std::vector<std::string> opened;
    int licences = 0;
    controlsServices().openURL = [&](const std::string& url) { opened.push_back(url); };
    controlsServices().showLicenses = [&] { ++licences; };
    auto* link = new VXHandTextField(window.widget());
    link->setText("libgphoto2 source code");
    link->setGeometry(10, 10, 200, 20);
    auto* notices = new VXHandTextField(window.widget());
    notices->setText("Open Source Licenses");
    notices->setGeometry(10, 40, 200, 20);
    window.show();
    window.widget()->activateWindow();
    // A press counts only in an active window, so clicking before this wait succeeds would do
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.widget()));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(link, Qt::LeftButton, {}, QPoint(20, 10));
    // The label is 20 high, so a release at y 300 is outside it and must open nothing.
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(20, 300));
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(20, 10));
    // Exactly one entry: the earlier press left nothing behind, and the full click opened the page
    // once.
    EXPECT_EQ(opened, std::vector<std::string>{VXHandTextField::links().gphotoURL});
    QTest::mouseClick(notices, Qt::LeftButton, {}, QPoint(20, 10));
    // This text matches no link, so the empty address leads to the notices.
    EXPECT_EQ(licences, 1);
}

TEST_F(TextFieldsTest, ClickableFieldSendsItsActionInsteadOfSelecting) {
    auto* field = new HVClickableTextField(window.widget());
    field->setText("Click me");
    field->setGeometry(10, 10, 200, 24);
    HVClickableTextField* sender = nullptr;
    field->setAction([&](HVClickableTextField* s) { sender = s; });
    window.show();
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(sender, field);
    // The press was not passed on to QLineEdit, which would have started a selection there.
    EXPECT_FALSE(field->hasSelectedText());
}

}  // namespace
}  // namespace hv
