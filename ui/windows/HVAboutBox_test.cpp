#include "ui/windows/HVAboutBox.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBrowser>
#include <fstream>

#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

class AboutWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
};

TEST_F(AboutWindows, AboutShowsTheProjectVersion) {
    HVAboutBox about;
    EXPECT_EQ(about.versField()->text(), QStringLiteral("v") + HV_PROJECT_VERSION);
    EXPECT_TRUE(about.versField()->text().startsWith("v0."));
    about.showWindow();
    const std::filesystem::path shot = std::filesystem::temp_directory_path() / "about.png";
    about.grab().save(QString::fromStdString(shot.string()));
    keepArtifact(shot);
}

TEST_F(AboutWindows, NoticesFromTheirPageOrEmpty) {
    TempDir home;
    std::ofstream(home / "Licenses.html") << "<html><body><h2>libx264-164</h2><pre>GPL</pre></body></html>";
    HVOpenSourceLicensesWindowController notices(home / "Licenses.html");
    EXPECT_TRUE(notices.field()->toPlainText().contains("libx264-164"));
    notices.showWindow();
    notices.grab().save(QString::fromStdString((home / "open-source-notices.png").string()));
    keepArtifact(home / "open-source-notices.png");
    HVOpenSourceLicensesWindowController missing(home / "none.html");
    EXPECT_TRUE(missing.field()->toPlainText().isEmpty());
}

}  // namespace
}  // namespace hv::test
