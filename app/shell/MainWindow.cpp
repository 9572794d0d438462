#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "ui/controls/HVDropView.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

QMessageBox* makeBox(QWidget* parent, const AlertSpec& alert) {
    auto* box = new QMessageBox(parent);
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.details));
    box->setIcon(QMessageBox::Warning);
    for (std::size_t i = 0; i < alert.buttons.size() && i < 2; ++i) {
        QPushButton* button = box->addButton(QString::fromStdString(alert.buttons[i]),
                                             i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box->setDefaultButton(button);
    }
    if (alert.buttons.empty()) box->addButton(QMessageBox::Ok);
    return box;
}

int answerOf(QMessageBox* box) { return box->buttonRole(box->clickedButton()) == QMessageBox::RejectRole ? 0 : 1; }

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle("Halvo Vida");
    setObjectName("MainWindow");
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    // The preview sits inside the drop zone, which takes the drags it passes up.
    mDropZone = new GradientView(central);
    mDropZone->setObjectName("dropZone");
    auto* zone = new QVBoxLayout(mDropZone);
    zone->setContentsMargins(0, 0, 0, 0);
    mPreview = new HalvoOpenGLView(mDropZone);
    mPreview->setObjectName("openGLView");
    mPreview->setMinimumSize(640, 360);
    zone->addWidget(mPreview);
    column->addWidget(mDropZone, 1);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 6, 8, 6);
    mCounter = new QLabel(central);
    mCounter->setObjectName("counterButton");
    mStatus = new QLabel(central);
    mStatus->setObjectName("label");
    mMainButton = new QPushButton(central);
    mMainButton->setObjectName("loginLogoutButton");
    mMainButton->setVisible(false);
    bar->addWidget(mCounter);
    bar->addStretch(1);
    bar->addWidget(mMainButton);
    bar->addStretch(1);
    bar->addWidget(mStatus);
    column->addLayout(bar);
    setCentralWidget(central);
    mPreview->awakeFromNib();
    QObject::connect(mMainButton, &QPushButton::clicked, [this] {
        if (mainButtonClicked) mainButtonClicked();
    });
}

MainWindow::~MainWindow() = default;

bool MainWindow::hasWindow(AlertHost host) { return host == AlertHost::MainWindow && isVisible(); }

bool MainWindow::hasAttachedSheet(AlertHost host) { return host == AlertHost::MainWindow && mSheet; }

void MainWindow::beginSheet(AlertHost host, const AlertSpec& alert, AlertDone done) {
    (void)host;
    QMessageBox* box = makeBox(this, alert);
    box->setObjectName("sheet");
    box->setWindowModality(Qt::WindowModal);
    mSheet = box;
    QObject::connect(box, &QMessageBox::finished, box, [this, box, done] {
        if (mSheet == box) mSheet = nullptr;
        const int answer = answerOf(box);
        box->deleteLater();
        if (done) done(answer, false);
    });
    box->open();
}

int MainWindow::runModal(const AlertSpec& alert) {
    QMessageBox* box = makeBox(this, alert);
    box->setObjectName("modal");
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    const int answer = answerOf(box);
    delete box;
    return answer;
}

bool MainWindow::applicationIsActive() { return QApplication::applicationState() == Qt::ApplicationActive; }

void MainWindow::activateApplication() {
    raise();
    activateWindow();
}

void MainWindow::renderButtonState(const ButtonStateModel& model) {
    mModel = model;
    mMainButton->setVisible(model.mainVisible);
    mMainButton->setEnabled(model.mainEnabled);
    mMainButton->setText(model.mainTitleShown ? QString::fromStdString(model.mainTitle) : QString());
    mCounter->setVisible(model.counterVisible);
    mStatus->setText(QString::fromStdString(model.label));
    auto item = [](QAction* action, const MenuItemState& state) {
        if (!action) return;
        if (!state.title.empty()) action->setText(QString::fromStdString(state.title));
        action->setEnabled(state.hasAction);
    };
    item(mStart, model.start);
    item(mStop, model.stop);
    item(mPause, model.pauseRecording);
    item(mLogin, model.login);
    item(mLogout, model.logout);
}

void MainWindow::setBroadcastMenuItems(QAction* start, QAction* stop, QAction* pause, QAction* login, QAction* logout) {
    mStart = start, mStop = stop, mPause = pause, mLogin = login, mLogout = logout;
}

void MainWindow::setCounterTitle(const std::string& prefix, const std::string& time) {
    mCounter->setText(QString::fromStdString(prefix).trimmed() + " " + QString::fromStdString(time));
}

image::Rect MainWindow::mainScreenFrame() {
    QScreen* screen = QApplication::primaryScreen();
    if (!screen) return {};
    const QRect r = screen->geometry();
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

image::Rect MainWindow::mainScreenVisibleFrame() {
    QScreen* screen = QApplication::primaryScreen();
    if (!screen) return {};
    const QRect r = screen->availableGeometry();
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

void MainWindow::setMainWindowFrame(const image::Rect& frame) {
    // The frame's origin is at the lower left of the screen.
    const image::Rect screen = mainScreenFrame();
    const int top = int(screen.height - frame.y - frame.height);
    setGeometry(int(frame.x), top, int(frame.width), int(frame.height));
}

void MainWindow::openURL(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

void MainWindow::openFile(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void MainWindow::exitProcess(int status) { std::_Exit(status); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!shouldClose || shouldClose())
        event->accept();
    else
        event->ignore();
}

}  // namespace hv
