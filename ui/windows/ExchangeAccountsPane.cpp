#include "ui/windows/ExchangeAccountsPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "destinations/common/HostSettings.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "helpers/exchange/ExchangeScripts.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/LoopbackAccess.h"

namespace hv {

ExchangeAccountsPane::ExchangeAccountsPane(UserDefaults& defaults, exchange::ExchangeConfig& config,
                                           std::function<std::string()> installUnit, QWidget* parent)
    : QWidget(parent), mDefaults(defaults), mConfig(config), mInstallUnit(std::move(installUnit)) {
    auto* form = new QFormLayout(this);
    mUseOwn = new QCheckBox(QStringLiteral("Sign in through my own exchange service on this computer"), this);
    mUseOwn->setObjectName("useOwnExchange");
    mUseOwn->setChecked(exchange::kLocalService == mDefaults.stringForKey(exchange::HOST_EXCHANGE.key));
    connect(mUseOwn, &QCheckBox::clicked, this, [this](bool on) { useOwnServiceClicked(on); });
    form->addRow(mUseOwn);
    mPlatform = new QComboBox(this);
    for (const char* name : exchange::kPlatforms)
        mPlatform->addItem(QString::fromStdString(exchange::platformTitle(name)), QString::fromUtf8(name));
    connect(mPlatform, &QComboBox::activated, this, [this] { platformPicked(); });
    form->addRow(QStringLiteral("Platform:"), mPlatform);
    mClientId = new QLineEdit(this);
    form->addRow(QStringLiteral("Client id:"), mClientId);
    mClientSecret = new QLineEdit(this);
    mClientSecret->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Client secret:"), mClientSecret);
    mRedirect = new QLineEdit(this);
    form->addRow(QStringLiteral("Redirect URI:"), mRedirect);
    mEndpoint = new QLineEdit(this);
    mEndpoint->setPlaceholderText(QStringLiteral("host/path (https is always used)"));
    form->addRow(QStringLiteral("Token endpoint:"), mEndpoint);
    mSave = new QPushButton(QStringLiteral("Save Application"), this);
    connect(mSave, &QPushButton::clicked, this, [this] { save(); });
    mInstall = new QPushButton(QStringLiteral("Run With My Session..."), this);
    connect(mInstall, &QPushButton::clicked, this, [this] { installClicked(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mSave);
    buttons->addWidget(mInstall);
    form->addRow(buttons);
    mHost = new QLineEdit(this);
    mHost->setPlaceholderText(QStringLiteral("127.0.0.1:8443"));
    mPin = new QLineEdit(this);
    mPin->setPlaceholderText(QStringLiteral("the service's certificate SHA-256"));
    if (!mUseOwn->isChecked()) {
        mHost->setText(QString::fromStdString(mDefaults.stringForKey(exchange::HOST_EXCHANGE.key)));
        mPin->setText(QString::fromStdString(mDefaults.stringForKey(exchange::HOST_EXCHANGE_SHA256)));
    }
    form->addRow(QStringLiteral("Exchange host:"), mHost);
    form->addRow(QStringLiteral("Certificate:"), mPin);
    mUseHost = new QPushButton(QStringLiteral("Use This Service"), this);
    connect(mUseHost, &QPushButton::clicked, this, [this] { useHostClicked(); });
    form->addRow(mUseHost);
    mStatus = new QLabel(this);
    mStatus->setWordWrap(true);
    form->addRow(mStatus);
    platformPicked();
}

std::string ExchangeAccountsPane::platform() const { return mPlatform->currentData().toString().toStdString(); }

void ExchangeAccountsPane::platformPicked() {
    const Value stored = mConfig.settings(platform());
    const auto text = [&stored](const char* key, const std::string& fallback) {
        return QString::fromStdString(stored.contains(key) && stored[key].is_string() ? stored[key].get<std::string>()
                                                                                       : fallback);
    };
    mClientId->setText(text("client_id", ""));
    mRedirect->setText(text("redirect_uri", ""));
    mEndpoint->setText(text("token_endpoint", exchange::defaultTokenEndpoint(platform())));
    mClientSecret->clear();
    mClientSecret->setPlaceholderText(QStringLiteral("kept in the keyring; empty keeps the stored one"));
    mStatus->clear();
}

void ExchangeAccountsPane::save() {
    const std::string endpoint = mEndpoint->text().trimmed().toStdString();
    if (mClientId->text().trimmed().isEmpty()) {
        mStatus->setText(QStringLiteral("A client id is needed."));
        return;
    }
    if (mRedirect->text().trimmed().isEmpty() && exchange::redirectUriRequired(platform())) {
        mStatus->setText(QString::fromStdString("A redirect URI is needed: " + exchange::platformTitle(platform()) +
                                                " refuses a sign-in without it."));
        return;
    }
    if (!endpoint.empty() && exchange::tokenEndpointURL(endpoint).empty()) {
        mStatus->setText(QStringLiteral("The token endpoint is a host and a path, without a scheme."));
        return;
    }
    const Value settings{{"client_id", mClientId->text().trimmed().toStdString()},
                         {"redirect_uri", mRedirect->text().trimmed().toStdString()},
                         {"token_endpoint", endpoint}};
    const std::string error = mConfig.store(platform(), settings, mClientSecret->text().toStdString());
    mClientSecret->clear();
    if (!error.empty()) {
        mStatus->setText(QString::fromStdString(error));
        return;
    }
    const exchange::ExchangeConfig::Found found = mConfig.app(platform());
    mStatus->setText(found.app ? QStringLiteral("Saved.") : QString::fromStdString("Saved; " + found.error + "."));
}

void ExchangeAccountsPane::useOwnServiceClicked(bool on) {
    if (on) {
        mDefaults.setString(exchange::HOST_EXCHANGE.key, exchange::kLocalService);
    } else if (mDefaults.stringForKey(exchange::HOST_EXCHANGE.key) == exchange::kLocalService) {
        mDefaults.removeObjectForKey(exchange::HOST_EXCHANGE.key);
    }
}

void ExchangeAccountsPane::useHostClicked() {
    const std::string typed = mHost->text().trimmed().toStdString();
    const std::optional<std::string> host = validHost(typed);
    if (!host) {
        mStatus->setText(QStringLiteral("The host is a name or an address with an optional port, without a scheme."));
        return;
    }
    std::string pin = mPin->text().trimmed().toLower().toStdString();
    const std::size_t colon = host->rfind(':');
    const bool loopback = host->rfind("127.0.0.1:", 0) == 0 || host->rfind("localhost:", 0) == 0;
    if (pin.empty() && loopback && colon != std::string::npos) {
        const long port = std::stol(host->substr(colon + 1));
        if (const auto access = ipc::readLoopbackAccess(ipc::loopbackAccessFile(exchange::kLocalAccessName,
                                                                                std::uint16_t(port))))
            pin = access->certificateSha256;
    }
    if (!pin.empty() && (pin.size() != 64 || pin.find_first_not_of("0123456789abcdef") != std::string::npos)) {
        mStatus->setText(QStringLiteral("The certificate is its SHA-256 in 64 hexadecimal digits."));
        return;
    }
    mDefaults.setString(exchange::HOST_EXCHANGE.key, *host);
    if (pin.empty()) {
        mDefaults.removeObjectForKey(exchange::HOST_EXCHANGE_SHA256);
    } else {
        mDefaults.setString(exchange::HOST_EXCHANGE_SHA256, pin);
    }
    mPin->setText(QString::fromStdString(pin));
    mUseOwn->setChecked(false);
    mStatus->setText(pin.empty() ? QStringLiteral("The studio signs in through %1.").arg(QString::fromStdString(*host))
                                 : QStringLiteral("The studio signs in through %1 and accepts only its certificate.")
                                       .arg(QString::fromStdString(*host)));
}

void ExchangeAccountsPane::installClicked() {
    if (mInstallUnit) mStatus->setText(QString::fromStdString(mInstallUnit()));
}

}  // namespace hv
