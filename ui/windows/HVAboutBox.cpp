#include "ui/windows/HVAboutBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/controls/TextFields.h"

namespace hv {

HVAboutBox::HVAboutBox() : QWidget(nullptr, Qt::Window) {
    setWindowTitle(QStringLiteral("About Halvo Vida"));
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("<b>Halvo Vida</b>"), this);
    mVersField = new QLabel(versionText(), this);
    mCopyField = new QLabel(QStringLiteral("Free software under the GNU General Public License, version 3 or "
                                           "(at your option) any later version."),
                            this);
    mCopyField->setWordWrap(true);
    // Link labels: a click opens what the label names (the notices window, or
    // the photo-camera library's source in the browser).
    mLicensesLink = makeLink(QStringLiteral("Open-Source Notices"), "licensesLink");
    mGphotoLink = makeLink(QString::fromUtf8(VXHandTextField::kGphotoText), "gphotoLink");
    for (QLabel* l : {name, mVersField, mCopyField, mLicensesLink, mGphotoLink}) {
        l->setAlignment(Qt::AlignHCenter);
        layout->addWidget(l);
    }
    setFixedWidth(320);
}

QLabel* HVAboutBox::makeLink(const QString& text, const char* name) {
    auto* link = new VXHandTextField(this);
    link->setText(text);
    link->setObjectName(QString::fromUtf8(name));
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    link->setPalette(palette);
    return link;
}

QString HVAboutBox::versionText() { return QStringLiteral("v%1").arg(QStringLiteral(HV_PROJECT_VERSION)); }

void HVAboutBox::showWindow() {
    show();
    raise();
    activateWindow();
}

HVOpenSourceLicensesWindowController::HVOpenSourceLicensesWindowController(std::filesystem::path notices)
    : QWidget(nullptr, Qt::Window) {
    setWindowTitle(QStringLiteral("Open-Source Notices"));
    auto* layout = new QVBoxLayout(this);
    mField = new QTextBrowser(this);
    mField->setOpenExternalLinks(true);
    layout->addWidget(mField);
    resize(640, 520);
    if (notices.empty()) notices = defaultNoticesFile();
    QFile file(QString::fromStdString(notices.string()));
    // Without the page the view stays empty.
    if (file.open(QIODevice::ReadOnly)) mField->setHtml(QString::fromUtf8(file.readAll()));
}

std::filesystem::path HVOpenSourceLicensesWindowController::defaultNoticesFile() {
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "Licenses.html";
}

void HVOpenSourceLicensesWindowController::showWindow() {
    show();
    raise();
    activateWindow();
}

}  // namespace hv
