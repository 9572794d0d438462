#pragma once
// The Accounts pane's part about the token-exchange service of the user's
// own (halvovida-exchange): whether the studio starts and uses it
// (HOST_EXCHANGE "local"), the application the user registered with each
// platform (client id, redirect URI and token endpoint in the service's
// file; the client secret only in the keyring, and the field emptied once it
// is stored), and the systemd user unit that runs the service with the session.
#include <functional>
#include <string>

#include <QWidget>

#include "helpers/exchange/ExchangeConfig.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace hv {

class UserDefaults;

class ExchangeAccountsPane : public QWidget {
public:
    // `installUnit` writes the user unit and answers a text for the user.
    ExchangeAccountsPane(UserDefaults& defaults, exchange::ExchangeConfig& config,
                         std::function<std::string()> installUnit, QWidget* parent = nullptr);

    // The platform picked: its stored settings into the fields.
    void platformPicked();
    // Stores the fields of the platform shown; the status says how it went.
    void save();
    void useOwnServiceClicked(bool on);
    void installClicked();
    // Points the studio at the service on the host typed (a service the user
    // runs, such as the user unit's) and pins the certificate typed or, when
    // none is typed, the one that service reports in its access file.
    void useHostClicked();

    QCheckBox* useOwnService() const { return mUseOwn; }
    QComboBox* platformPopup() const { return mPlatform; }
    QLineEdit* clientId() const { return mClientId; }
    QLineEdit* clientSecret() const { return mClientSecret; }
    QLineEdit* redirectUri() const { return mRedirect; }
    QLineEdit* tokenEndpoint() const { return mEndpoint; }
    QPushButton* saveButton() const { return mSave; }
    QPushButton* installButton() const { return mInstall; }
    QLabel* status() const { return mStatus; }
    QLineEdit* host() const { return mHost; }
    QLineEdit* pin() const { return mPin; }

private:
    std::string platform() const;

    UserDefaults& mDefaults;
    exchange::ExchangeConfig& mConfig;
    std::function<std::string()> mInstallUnit;
    QCheckBox* mUseOwn = nullptr;
    QComboBox* mPlatform = nullptr;
    QLineEdit *mClientId = nullptr, *mClientSecret = nullptr, *mRedirect = nullptr, *mEndpoint = nullptr;
    QLineEdit *mHost = nullptr, *mPin = nullptr;
    QPushButton *mSave = nullptr, *mInstall = nullptr, *mUseHost = nullptr;
    QLabel* mStatus = nullptr;
};

}  // namespace hv
