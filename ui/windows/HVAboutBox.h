#pragma once
// The about window (the version and the rights notice) and the open-source
// notices window (the licence texts of the components the studio loads, an
// HTML page written at build time beside the program: Qt reads no RTF).
#include <filesystem>
#include <functional>

#include <QWidget>

class QLabel;
class QTextBrowser;

namespace hv {

class HVAboutBox : public QWidget {
public:
    HVAboutBox();
    // "v" and the project's version.
    static QString versionText();
    QLabel* versField() const { return mVersField; }
    QLabel* copyField() const { return mCopyField; }
    // The notices link under the rights notice opens the notices window (the
    // controls' showLicenses); the photo-camera library's link its source page.
    QLabel* licensesLink() const { return mLicensesLink; }
    QLabel* gphotoLink() const { return mGphotoLink; }
    // Brings the window to the front as the key window.
    void showWindow();

private:
    QLabel* makeLink(const QString& text, const char* name);
    QLabel* mVersField = nullptr;
    QLabel* mCopyField = nullptr;
    QLabel* mLicensesLink = nullptr;
    QLabel* mGphotoLink = nullptr;
};

class HVOpenSourceLicensesWindowController : public QWidget {
public:
    // `notices`: the HTML page; the one beside the program when empty.
    explicit HVOpenSourceLicensesWindowController(std::filesystem::path notices = {});
    static std::filesystem::path defaultNoticesFile();
    QTextBrowser* field() const { return mField; }
    void showWindow();

private:
    QTextBrowser* mField = nullptr;
};

}  // namespace hv
