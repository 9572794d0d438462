#pragma once
// The sheet on the preferences window in which the user enters the
// branded-content sponsor ID of one Facebook Page. It reads and writes the ID
// only through its owner, the Facebook destination, which keeps the IDs per
// Page and sends them with the live post: OK stores the ID, None forgets it,
// and either applies the IDs to a running broadcast; Cancel changes nothing.
#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace hv {

class HVSponsorWindowController : public QDialog {
public:
    struct Owner {
        std::function<std::optional<std::string>(const std::string& pageID)> getSponsorID;
        std::function<void(const std::string& sponsorID, const std::string& pageID)> setSponsorID;
        std::function<void(const std::string& pageID)> removeSponsorIDForPage;
        // Applies the sponsor IDs to a running broadcast.
        std::function<void()> setSponsors;
        // Facebook's help on branded content, in the browser.
        std::function<void()> showHelp;
    };
    static constexpr const char* kHelpPath = "/business/help/788160621327601";

    explicit HVSponsorWindowController(Owner owner);

    // Opens the sheet on `window` for the Page.
    void showSponsorSheetWith(const std::string& pageName, const std::string& pageID, QWidget* window);
    void okClicked();
    void noneClicked();
    void cancelClicked();
    void setup();

    std::string pageID() const { return mPageID; }
    QLabel* label() const { return mLabel; }
    QLineEdit* field() const { return mField; }

private:
    void sheetDidEnd();

    Owner mOwner;
    std::string mPageID;
    QLabel* mLabel = nullptr;
    QLineEdit* mField = nullptr;
};

}  // namespace hv
