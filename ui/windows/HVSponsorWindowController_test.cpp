/*
 * Runs a table of user actions against the sponsor sheet, with a map playing the owner's store and
 * counters for the removals and setSponsors calls. Each case opens a new sheet for page p3, acts
 * on it, and compares the map and the counts with what the table expects.
 */
#include "ui/windows/HVSponsorWindowController.h"

#include <gtest/gtest.h>

#include <map>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

TEST(SponsorSheet, OKStoresNoneForgetsCancelKeeps) {
    offscreenQtApp();
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::function<void(HVSponsorWindowController&)> act;
        std::optional<std::string> after;
        int applied;  // setSponsors calls
    } cases[] = {
        {"OK with a new ID", "S-1",
         [](HVSponsorWindowController& s) {
             // Selecting first makes the typed text replace S-1 instead of adding to it.
             s.field()->selectAll();
             QTest::keyClicks(s.field(), "S-2");
             s.okClicked();
         },
         "S-2", 1},
        {"None", "S-1", [](HVSponsorWindowController& s) { s.noneClicked(); }, std::nullopt, 1},
        {"None without an ID", std::nullopt, [](HVSponsorWindowController& s) { s.noneClicked(); }, std::nullopt, 1},
        {"Cancel after typing", "S-1",
         [](HVSponsorWindowController& s) {
             // The edit reaches the field only, so the map must still hold S-1 after Cancel.
             QTest::keyClicks(s.field(), "9");
             s.cancelClicked();
         },
         "S-1", 0},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> ids;
        if (c.stored) ids["p3"] = *c.stored;
        int applied = 0, removals = 0;
        HVSponsorWindowController::Owner owner;
        owner.getSponsorID = [&](const std::string& page) -> std::optional<std::string> {
            // count() comes first because ids[page] would insert an empty ID for a missing page,
            // and the None cases expect no entry.
            return ids.count(page) ? std::optional(ids[page]) : std::nullopt;
        };
        owner.setSponsorID = [&](const std::string& id, const std::string& page) { ids[page] = id; };
        owner.removeSponsorIDForPage = [&](const std::string& page) {
            ++removals;
            ids.erase(page);
        };
        owner.setSponsors = [&] { ++applied; };
        HVSponsorWindowController sheet(owner);
        sheet.showSponsorSheetWith("Bakery", "p3", nullptr);
        EXPECT_EQ(sheet.label()->text(), "Enter a Sponsor ID for Bakery:") << c.what;
        EXPECT_EQ(sheet.field()->text().toStdString(), c.stored.value_or("")) << c.what;
        c.act(sheet);
        EXPECT_FALSE(sheet.isVisible()) << c.what;
        EXPECT_EQ(ids.count("p3") ? std::optional(ids["p3"]) : std::nullopt, c.after) << c.what;
        EXPECT_EQ(applied, c.applied) << c.what;
        // This holds for the two cases whose name begins with None. The one without a stored ID
        // must also ask for exactly one removal, since the sheet does not check first.
        if (std::string(c.what).rfind("None", 0) == 0) {
            EXPECT_EQ(removals, 1) << "asked to remove all the same";
        }
    }
}

}  // namespace
}  // namespace hv::test
