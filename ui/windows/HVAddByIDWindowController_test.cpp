// The add-by-id sheet offscreen: what it reads as an id from what was typed,
// what it hands the owner, when it closes and when it says not found; the
// group form's unavailable reason.
#include "ui/windows/HVAddByIDWindowController.h"

#include <mutex>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "tests/support/OffscreenQtApp.h"
#include "tests/support/WidgetPump.h"

namespace hv {
namespace {

// Runs the sheet against a fake owner that records what it is asked, so a case can tell a refusal
// by the sheet itself from a refusal by the owner.
class AddByIDSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::offscreenQtApp(); }
    HVAddByIDWindowController::Owner owner() {
        HVAddByIDWindowController::Owner o;
        o.validateAndAddGroup = [this](const std::string& id, bool event) {
            // The sheet calls this on a background queue while the test reads the list on the main
            // thread.
            std::lock_guard<std::mutex> hold(lock);
            asked.push_back(id + (event ? " event" : " group"));
            return id != "700000000";  // the one Graph does not know
        };
        o.webHost = [] { return std::string("fb.test"); };
        return o;
    }
    std::vector<std::string> askedSoFar() {
        std::lock_guard<std::mutex> hold(lock);
        return asked;
    }
    std::mutex lock;
    std::vector<std::string> asked;
};

TEST_F(AddByIDSheet, EventIDsAndAddresses) {
    HVAddByIDWindowController sheet(owner());
    struct Case {
        const char* typed;
        const char* handed;  // null: not found without asking
        bool closes;
    };
    // 100000 is refused and 100001 is asked for, which fixes the lower bound. The twenty-digit
    // number is above the signed 64-bit maximum of 9223372036854775807. In the permalink address
    // the number after events counts, not the trailing 42. 700000000 is well formed, so it reaches
    // the owner and fails there.
    const Case cases[] = {
        {"100000", nullptr, false},
        {"100001", "100001 event", true},
        {"123456789", "123456789 event", true},
        {"12345678901234567890", nullptr, false},
        {"https://www.fb.test/events/123456789/", "123456789 event", true},
        {"https://www.fb.test/events/123456789/permalink/42/", "123456789 event", true},
        {"  https://www.fb.test/events/123456789/ ", "123456789 event", true},
        {"https://www.fb.test/events/spring-fair/", nullptr, false},
        {"700000000", "700000000 event", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        asked.clear();
        sheet.showSheet(true);
        EXPECT_EQ(sheet.labelText(), "Enter an Event URL or Event ID:");
        EXPECT_FALSE(sheet.errorShown());
        sheet.field()->setText(QString::fromUtf8(c.typed));
        sheet.okButton()->click();
        if (c.handed) {
            // The click disables OK at once and the answer enables it again, so a recorded request
            // with an enabled button means the answer has been handled.
            ASSERT_TRUE(test::pumpUntil([&] { return !askedSoFar().empty() && sheet.okButton()->isEnabled(); }));
        }
        EXPECT_EQ(askedSoFar(), c.handed ? std::vector<std::string>{c.handed} : std::vector<std::string>{});
        EXPECT_EQ(sheet.isVisible(), !c.closes);
        EXPECT_EQ(sheet.errorShown(), !c.closes);
        if (!c.closes) {
            EXPECT_EQ(sheet.errorText(), "The event could not be found.");
        }
        EXPECT_EQ(sheet.okButton()->text(), "Add Event");
        // Closes the sheet when the case left it open, so the next one starts from a closed sheet.
        sheet.cancelClicked();
    }
}

TEST_F(AddByIDSheet, TheGroupFormSaysGroupsAreGone) {
    HVAddByIDWindowController sheet(owner());
    sheet.showSheet(false);
    EXPECT_EQ(sheet.labelText(), "Enter a Group URL or Group ID:");
    EXPECT_TRUE(sheet.errorShown());
    EXPECT_EQ(sheet.errorText(), "Groups are not available: Facebook ended posting to Groups in April 2024.");
    EXPECT_FALSE(sheet.okButton()->isEnabled());
    sheet.field()->setText("123456789");
    // Called directly because a click on the disabled button would do nothing; this reaches the
    // method's own check.
    sheet.okClicked();
    // Gives a wrongly queued request time to show up before the list is found empty.
    test::pumpFor(0.2);
    EXPECT_TRUE(askedSoFar().empty());
    EXPECT_TRUE(sheet.isVisible());
    // The event form afterwards is whole again.
    sheet.showSheet(true);
    EXPECT_TRUE(sheet.okButton()->isEnabled());
    EXPECT_FALSE(sheet.errorShown());
}

}  // namespace
}  // namespace hv
