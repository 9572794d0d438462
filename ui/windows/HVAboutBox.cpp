#include "ui/windows/HVAboutBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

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
    mLicensesLink = new QLabel(QStringLiteral("<a href=\"notices\">Open-Source Notices</a>"), this);
    mLicensesLink->setObjectName(QStringLiteral("licensesLink"));
    mLicensesLink->setCursor(Qt::PointingHandCursor);
    connect(mLicensesLink, &QLabel::linkActivated, this, [this] {
        if (showLicenses) showLicenses();
    });
    for (QLabel* l : {name, mVersField, mCopyField, mLicensesLink}) {
        l->setAlignment(Qt::AlignHCenter);
        layout->addWidget(l);
    }
    setFixedWidth(320);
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
