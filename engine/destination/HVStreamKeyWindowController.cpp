#include "engine/destination/HVStreamKeyWindowController.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QCheckBox>
#include <QColor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/net/NetworkAccess.h"
#include "engine/SettingsKeys.h"

namespace hv {

namespace {

const char* const kHelpPage = "https://support.google.com/youtube/answer/2907883";

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Splits at every occurrence of `separator`, keeping empty parts.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos; start = found + separator.size())
        parts.push_back(text.substr(start, found - start));
    parts.push_back(text.substr(start));
    return parts;
}

bool containsSeparator(const QString& text) { return text.contains(QStringLiteral("::")); }

// The colour cube that fades near-white to transparent: 64 steps per channel,
// red fastest, then green, then blue; each entry premultiplied RGBA.
const std::vector<std::array<float, 4>>& transparentWhiteCube() {
    static const std::vector<std::array<float, 4>> cube = [] {
        constexpr int n = 64;
        std::vector<std::array<float, 4>> entries(n * n * n);
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    const float red = r / 63.0f, green = g / 63.0f, blue = b / 63.0f;
                    const float value = std::max({red, green, blue});
                    const float minimum = std::min({red, green, blue});
                    const float saturation = value > 0 ? (value - minimum) / value : 0.0f;
                    const float alpha = (saturation < 0.5f && value > 0.5f) ? saturation : 1.0f;
                    entries[(b * n + g) * n + r] = {red * alpha, green * alpha, blue * alpha, alpha};
                }
        return entries;
    }();
    return cube;
}

// Trilinear look-up of an (unpremultiplied) colour in the cube.
std::array<float, 4> lookUp(float red, float green, float blue) {
    constexpr int n = 64;
    const auto& cube = transparentWhiteCube();
    const float coords[3] = {red * (n - 1), green * (n - 1), blue * (n - 1)};
    int low[3], high[3];
    float frac[3];
    for (int i = 0; i < 3; ++i) {
        low[i] = std::clamp(static_cast<int>(std::floor(coords[i])), 0, n - 1);
        high[i] = std::min(low[i] + 1, n - 1);
        frac[i] = coords[i] - low[i];
    }
    std::array<float, 4> out{0, 0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const int r = corner & 1 ? high[0] : low[0];
        const int g = corner & 2 ? high[1] : low[1];
        const int b = corner & 4 ? high[2] : low[2];
        const float weight = (corner & 1 ? frac[0] : 1 - frac[0]) * (corner & 2 ? frac[1] : 1 - frac[1]) *
                             (corner & 4 ? frac[2] : 1 - frac[2]);
        const auto& entry = cube[(b * n + g) * n + r];
        for (int c = 0; c < 4; ++c) out[c] += weight * entry[c];
    }
    return out;
}

}  // namespace

HVStreamKeyWindowController::HVStreamKeyWindowController(DestinationViewController* viewController,
                                                         UserDefaults& defaults)
    : mViewController(viewController), mDefaults(defaults) {}

HVStreamKeyWindowController::~HVStreamKeyWindowController() {
    mReplyContext.reset();
    mNetwork.reset();
    delete mSheet.data();
}

// ---- The sheet ----

void HVStreamKeyWindowController::loadWindow() {
    if (mSheet) return;
    mSheet = new QDialog;
    mSheet->setWindowTitle(QStringLiteral("Stream Key"));
    mSheet->setObjectName(QStringLiteral("HVStreamKeyWindowController"));

    mField = new QLineEdit;
    mField->setPlaceholderText(QStringLiteral("rtmp://"));
    mRecentsButton = new QToolButton;
    mRecentsButton->setText(QStringLiteral("Recent"));
    mRecentsButton->setPopupMode(QToolButton::InstantPopup);
    mRecentsMenu = new QMenu(mRecentsButton);
    mRecentsButton->setMenu(mRecentsMenu);
    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(mField, 1);
    urlRow->addWidget(mRecentsButton);

    mField2 = new QLineEdit;
    mField2->setEchoMode(QLineEdit::Password);

    mLoginSwitch = new QCheckBox(QStringLiteral("This server needs a login and password"));
    mLogin = new QLineEdit;
    mLogin->setPlaceholderText(QStringLiteral("Login"));
    mPass = new QLineEdit;
    mPass->setPlaceholderText(QStringLiteral("Password"));
    mPass->setEchoMode(QLineEdit::Password);
    mLoginView = new QWidget;
    auto* loginRow = new QHBoxLayout(mLoginView);
    loginRow->setContentsMargins(0, 0, 0, 0);
    loginRow->addWidget(mLogin);
    loginRow->addWidget(mPass);
    mLoginView->setFixedHeight(0);
    mLoginView->setVisible(false);

    mProblemLabel = new QLabel;
    mProblemLabel->setWordWrap(true);
    mProblemLabel->setVisible(false);

    auto* buttons = new QDialogButtonBox;
    mOkButton = buttons->addButton(QDialogButtonBox::Ok);
    QPushButton* cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton* helpButton = buttons->addButton(QDialogButtonBox::Help);
    mOkButton->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Server URL:"), urlRow);
    form->addRow(QStringLiteral("Stream Key:"), mField2);
    auto* layout = new QVBoxLayout(mSheet.data());
    layout->addLayout(form);
    layout->addWidget(mLoginSwitch);
    layout->addWidget(mLoginView);
    layout->addWidget(mProblemLabel);
    layout->addWidget(buttons);

    for (QLineEdit* edit : {mField, mField2, mLogin, mPass})
        QObject::connect(edit, &QLineEdit::textChanged, mSheet.data(), [this] { controlTextDidChange(); });
    QObject::connect(mLoginSwitch, &QCheckBox::toggled, mSheet.data(), [this](bool on) { setShowingLoginView(on); });
    // From the server URL the tab key goes on to its stream key.
    QWidget::setTabOrder(mField, mField2);
    QObject::connect(mOkButton, &QPushButton::clicked, mSheet.data(), [this] { okClicked(); });
    QObject::connect(cancelButton, &QPushButton::clicked, mSheet.data(), [this] { cancelClicked(); });
    QObject::connect(helpButton, &QPushButton::clicked, mSheet.data(), [this] { helpClicked(); });
    // Escape and the close box end the sheet as Cancel does.
    QObject::connect(mSheet.data(), &QDialog::rejected, mSheet.data(), [this] { sheetDidEnd(0); });
    QObject::connect(mSheet.data(), &QDialog::accepted, mSheet.data(), [this] { sheetDidEnd(0); });

    windowDidLoad();
}

void HVStreamKeyWindowController::windowDidLoad() { validateFields(); }

void HVStreamKeyWindowController::showStreamKeySheet() {
    loadWindow();
    mField->setText(QString::fromStdString(mStreamURL.value_or("")));
    mField2->setText(QString::fromStdString(mStreamKey.value_or("")));
    mLogin->setText(QString::fromStdString(mStreamLogin.value_or("")));
    mPass->setText(QString::fromStdString(mStreamPass.value_or("")));
    setShowingLoginView(mStreamLogin && !mStreamLogin->empty() && mStreamPass && !mStreamPass->empty());
    validateFields();
    populateRecents();
    // The key never shows in clear, whatever the field was switched to before.
    mField2->setEchoMode(QLineEdit::Password);
    if (mMainWindow) {
        mSheet->setParent(mMainWindow, Qt::Sheet);
        mSheet->setWindowModality(Qt::WindowModal);
    }
    setProblem(QString());
    validateFields();
    mSheet->open();
    mField->setFocus();
}

void HVStreamKeyWindowController::okClicked() {
    if (!mSheet) return;
    validateFields();
    if (!mFieldsValid) return;

    std::string url = trimmed(mField->text());
    const std::string key = trimmed(mField2->text());
    if (!url.empty() && !endsWith(url, "/")) url += "/";
    url = QString::fromStdString(url).trimmed().toStdString();

    std::optional<std::string> login, password;
    if (mShowingLoginView) {
        login = mLogin->text().toStdString();
        password = mPass->text().toStdString();
    }
    std::optional<std::string> loginText;
    if (login && password && !login->empty() && !password->empty()) loginText = *login + "::" + *password;

    // The keychain first: a URL is only kept when its key is.
    if (!storeInKeychain(url, key, loginText)) return;

    mStreamURL = url;
    mStreamKey = key;
    mStreamLogin = login;
    mStreamPass = password;

    std::vector<std::string> urls = streamURLs();
    urls.erase(std::remove(urls.begin(), urls.end(), url), urls.end());
    urls.push_back(url);
    saveStreamURLs(urls);

    mDefaults.setString(kLastDestKey, kStreamKeyDestination);
    if (mViewController) {
        mViewController->setToUseStreamKey();
        mViewController->destinationChanged();
    }
    mSheet->done(0);
}

bool HVStreamKeyWindowController::storeInKeychain(const std::string& url, const std::string& key,
                                                  const std::optional<std::string>& loginText) {
    KeystashError error;
    const char* failedItem = nullptr;
    if (!Keystash::setPassword(key, Keystash::kStreamKeyService, url, &error)) {
        failedItem = "stream key";
    } else if (loginText) {
        if (!Keystash::setPassword(*loginText, Keystash::kStreamKeyPasswordService, url, &error))
            failedItem = "login and password";
    } else if (!Keystash::deletePasswordForService(Keystash::kStreamKeyPasswordService, url, &error) &&
               error.code != keychain::kStatusItemNotFound) {
        failedItem = "old login and password";
    }
    if (!failedItem) return true;

    HalvoLog("stream key sheet: keychain refused the %s for %s (%d %s)", failedItem, urlForLog(url).c_str(), error.code,
             error.message.c_str());
    const std::string details = std::string("The ") + failedItem +
                                " could not be saved in the keyring: " + error.message + " (" +
                                std::to_string(error.code) + ").";
    setProblem(QString::fromStdString(details));
    if (mViewController) mViewController->generalErrorHappened("Unable to Save Stream Key", details);
    return false;
}

void HVStreamKeyWindowController::cancelClicked() {
    if (mSheet) mSheet->done(0);
}

void HVStreamKeyWindowController::sheetDidEnd(int /*returnCode*/) {
    if (!mSheet) return;
    mSheet->setFocus();
    mSheet->hide();
}

void HVStreamKeyWindowController::validateFields() {
    if (!mField) {
        mFieldsValid = false;
        return;
    }
    // Blanks around the entries are trimmed when they are accepted.
    bool valid = mField->text().trimmed().startsWith(QStringLiteral("rtmp")) && !mField2->text().trimmed().isEmpty();
    QString problem;
    if (valid && mShowingLoginView) {
        valid = !mLogin->text().isEmpty() && !mPass->text().isEmpty();
        // Kept as "login::password": a "::" inside either would split wrongly.
        if (containsSeparator(mLogin->text()) || containsSeparator(mPass->text())) {
            valid = false;
            problem = QString::fromUtf8(kSeparatorInLoginMessage);
        }
    }
    mFieldsValid = valid;
    mOkButton->setEnabled(valid);
    if (!problem.isEmpty() || mProblemLabel->text() == QString::fromUtf8(kSeparatorInLoginMessage)) setProblem(problem);
}

void HVStreamKeyWindowController::setShowingLoginView(bool showing) {
    mShowingLoginView = showing;
    if (!mSheet) return;
    if (mLoginSwitch->isChecked() != showing) mLoginSwitch->setChecked(showing);
    validateFields();
    mLoginView->setFixedHeight(showing ? kLoginViewHeight : 0);
    mLoginView->setVisible(showing);
}

void HVStreamKeyWindowController::setProblem(const QString& text) {
    if (!mProblemLabel) return;
    mProblemLabel->setText(text);
    mProblemLabel->setVisible(!text.isEmpty());
}

void HVStreamKeyWindowController::helpClicked() { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kHelpPage))); }

// ---- Recents ----

std::vector<std::string> HVStreamKeyWindowController::streamURLs() const {
    std::vector<std::string> urls;
    const Value stored = mDefaults.objectForKey(kStreamURLsKey);
    if (stored.is_array())
        for (const Value& url : stored)
            if (url.is_string()) urls.push_back(url.get<std::string>());
    return urls;
}

void HVStreamKeyWindowController::saveStreamURLs(const std::vector<std::string>& urls) {
    mDefaults.setObject(kStreamURLsKey, Value(urls));
}

std::optional<std::string> HVStreamKeyWindowController::lastStreamURL() const {
    const std::vector<std::string> urls = streamURLs();
    if (urls.empty()) return std::nullopt;
    return urls.back();
}

void HVStreamKeyWindowController::deleteKeychainItemsFor(const std::string& url) {
    Keystash::deletePasswordForService(Keystash::kStreamKeyService, url);
    Keystash::deletePasswordForService(Keystash::kStreamKeyPasswordService, url);
}

void HVStreamKeyWindowController::populateRecents() {
    loadWindow();
    mRecentsMenu->clear();
    mRecentsMenu->addAction(QStringLiteral("Recent Items"))->setEnabled(false);
    const std::vector<std::string> urls = streamURLs();
    if (urls.empty()) mRecentsMenu->addAction(QStringLiteral("No Recent URLs"))->setEnabled(false);

    std::vector<std::string> kept;  // newest first
    for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
        if (static_cast<int>(kept.size()) < kMaxRecents) {
            kept.push_back(*it);
            const std::string url = *it;
            QAction* action = mRecentsMenu->addAction(QString::fromStdString(url));
            action->setData(QString::fromStdString(url));
            QObject::connect(action, &QAction::triggered, mRecentsMenu, [this, url] { recentPicked(url); });
        } else {
            // An older URL drops out; so do its key and login.
            deleteKeychainItemsFor(*it);
        }
    }
    if (urls.empty()) return;

    saveStreamURLs(std::vector<std::string>(kept.rbegin(), kept.rend()));
    mRecentsMenu->addSeparator();
    QAction* clear = mRecentsMenu->addAction(QStringLiteral("Clear Recent URLs"));
    QObject::connect(clear, &QAction::triggered, mRecentsMenu, [this] { clearURLs(); });
    if (!mStreamURL) setRecent(kept.front());
}

void HVStreamKeyWindowController::setRecent(const std::string& url) {
    loadWindow();
    mField->setText(QString::fromStdString(url));
    KeystashError keyError, loginError;
    const std::optional<std::string> key = Keystash::passwordForService(Keystash::kStreamKeyService, url, &keyError);
    const std::optional<std::string> loginText =
        Keystash::passwordForService(Keystash::kStreamKeyPasswordService, url, &loginError);

    // A key that cannot be read leaves the field empty rather than holding the
    // key of another server.
    mField2->setText(key && keyError.code == keychain::kStatusSuccess ? QString::fromStdString(*key) : QString());
    mLogin->clear();
    mPass->clear();
    if (loginText && loginError.code == keychain::kStatusSuccess) {
        const std::vector<std::string> parts = split(*loginText, "::");
        if (parts.size() == 2) {
            mLogin->setText(QString::fromStdString(parts[0]));
            mPass->setText(QString::fromStdString(parts[1]));
        }
    }
    validateFields();
}

void HVStreamKeyWindowController::clearURLs() {
    for (const std::string& url : streamURLs()) deleteKeychainItemsFor(url);
    mDefaults.removeObjectForKey(kStreamURLsKey);
    if (mSheet)
        for (QLineEdit* edit : {mField, mField2, mLogin, mPass}) edit->clear();
    if (mViewController) mViewController->resetDestination();
    mStreamURL.reset();
    mStreamKey.reset();
    mStreamLogin.reset();
    mStreamPass.reset();
    populateRecents();
    validateFields();
}

// ---- What the main window controller reads ----

std::optional<std::string> HVStreamKeyWindowController::fullPathForURL() const {
    const std::optional<std::string> url = lastStreamURL();
    if (!url) {
        HalvoLog("lastStreamURL returned nil");
        return std::nullopt;
    }
    KeystashError error;
    const std::optional<std::string> key = Keystash::passwordForService(Keystash::kStreamKeyService, *url, &error);
    if (!key) {
        HalvoLog("passwordForService returned nil for %s (%d %s)", urlForLog(*url).c_str(), error.code,
                 error.message.c_str());
        return std::nullopt;
    }
    return (endsWith(*url, "/") ? *url : *url + "/") + *key;
}

std::optional<std::string> HVStreamKeyWindowController::loginPass() const {
    const std::optional<std::string> url = lastStreamURL();
    if (!url) return std::nullopt;
    return Keystash::passwordForService(Keystash::kStreamKeyPasswordService, *url);
}

std::string HVStreamKeyWindowController::urlForLog(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid()) return "<unreadable URL>";
    return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString();
}

// ---- Site icon ----

std::optional<QUrl> HVStreamKeyWindowController::favIconURLFor(const std::string& url) {
    const std::vector<std::string> parts = split(url, "/");
    if (parts.size() < 3) return std::nullopt;
    const std::string host = parts[2].substr(0, parts[2].find(':'));
    // A server named by its address has no site to take an icon from.
    if (!QHostAddress(QString::fromStdString(host)).isNull()) return std::nullopt;
    const std::vector<std::string> labels = split(host, ".");
    if (labels.size() < 3) return std::nullopt;
    QUrl icon;
    icon.setScheme(QStringLiteral("https"));
    icon.setHost(QString::fromStdString("www." + labels[labels.size() - 2] + "." + labels.back()), QUrl::StrictMode);
    icon.setPath(QStringLiteral("/favicon.ico"));
    if (!icon.isValid() || icon.host().isEmpty()) return std::nullopt;
    return icon;
}

void HVStreamKeyWindowController::favIconFor(const std::string& url) {
    mFavIcon = QImage();
    ++mFavIconRequest;
    if (std::optional<QUrl> icon = favIconURLFor(url)) fetchFavIcon(*icon);
}

void HVStreamKeyWindowController::fetchFavIcon(const QUrl& iconURL) {
    if (!mNetwork) {
        mNetwork = net::makeNetworkAccessManager();
        mReplyContext = std::make_unique<QObject>();
    }
    QNetworkRequest request(iconURL);
    request.setTransferTimeout(kFavIconTimeoutMs);
    QNetworkReply* reply = mNetwork->get(request);
    const unsigned requestNumber = ++mFavIconRequest;
    QObject::connect(reply, &QNetworkReply::finished, mReplyContext.get(), [this, reply, requestNumber] {
        reply->deleteLater();
        if (requestNumber != mFavIconRequest || reply->error() != QNetworkReply::NoError) return;
        const QByteArray data = reply->readAll();
        if (data.isEmpty()) return;
        const QImage image = QImage::fromData(data);
        if (image.isNull()) return;
        const QImage icon = imageWithTransparentWhite(image);
        if (icon.isNull()) return;
        mFavIcon = icon;
        if (mViewController) mViewController->setupButtonUI_();
    });
}

QImage HVStreamKeyWindowController::imageWithTransparentWhite(const QImage& image) {
    if (image.isNull()) return QImage();
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const float sourceAlpha = qAlpha(in[x]) / 255.0f;
            const std::array<float, 4> c = lookUp(qRed(in[x]) / 255.0f, qGreen(in[x]) / 255.0f, qBlue(in[x]) / 255.0f);
            auto to8 = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
            line[x] = qRgba(to8(c[0] * sourceAlpha), to8(c[1] * sourceAlpha), to8(c[2] * sourceAlpha),
                            to8(c[3] * sourceAlpha));
        }
    }
    return out.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace hv
