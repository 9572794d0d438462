// The exchange service's own certificate: made once and kept (so the
// studio's pin holds from run to run), its key only in the keyring, a new
// pair when half of it is gone or it does not cover the listening address.
#include "helpers/exchange/ServiceCertificate.h"

#include <gtest/gtest.h>

#include <QSslCertificate>

#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"

namespace hv::exchange {
namespace {

QStringList addresses(const QByteArray& pem) {
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    QStringList found = certs.isEmpty() ? QStringList() : certs.front().subjectAlternativeNames().values(QSsl::IpAddressEntry);
    found.sort();
    return found;
}

TEST(ServiceCertificate, MadeOnceKeptForLaterStartsWithItsKeyOnlyInTheKeyring) {
    test::TempDir folder;
    test::MemoryPasswordStore keyring;
    const auto file = folder / "exchange/certificate.pem";
    const ServiceCertificate first = ServiceCertificate::loadOrMake(file, keyring, "127.0.0.1");
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.sha256.size(), 64u);
    EXPECT_EQ(addresses(first.certificatePem), QStringList{"127.0.0.1"});
    EXPECT_EQ(test::readFileText(file), first.certificatePem.toStdString());
    EXPECT_EQ(test::readFileText(file).find("PRIVATE KEY"), std::string::npos);
    keychain::Secret key;
    ASSERT_TRUE(keyring.copyData({kSecretService, kKeyAccount}, &key).ok());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size())), first.keyPem);

    const ServiceCertificate again = ServiceCertificate::loadOrMake(file, keyring, "127.0.0.1");
    EXPECT_EQ(again.sha256, first.sha256);
    EXPECT_EQ(again.keyPem, first.keyPem);

    struct Case {
        const char* what;
        std::function<void()> change;
        const char* address;
        QStringList covered;
    };
    const Case cases[] = {
        {"the key gone from the keyring", [&] { keyring.remove({kSecretService, kKeyAccount}); }, "127.0.0.1",
         {"127.0.0.1"}},
        {"the certificate file gone", [&] { std::filesystem::remove(file); }, "127.0.0.1", {"127.0.0.1"}},
        {"another key in the keyring",
         [&] {
             const QByteArray other = ServiceCertificate::make("127.0.0.1").keyPem;
             keyring.update({kSecretService, kKeyAccount}, keychain::Secret(other.begin(), other.end()));
         },
         "127.0.0.1", {"127.0.0.1"}},
        {"another listening address", [] {}, "127.0.0.2", {"127.0.0.1", "127.0.0.2"}},
    };
    std::string previous = first.sha256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const ServiceCertificate made = ServiceCertificate::loadOrMake(file, keyring, c.address);
        ASSERT_TRUE(made.ok()) << made.error;
        EXPECT_NE(made.sha256, previous);
        EXPECT_EQ(addresses(made.certificatePem), c.covered);
        EXPECT_EQ(ServiceCertificate::loadOrMake(file, keyring, c.address).sha256, made.sha256) << "and kept";
        previous = made.sha256;
    }
}

}  // namespace
}  // namespace hv::exchange
