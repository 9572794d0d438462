#include "helpers/exchange/ServiceCertificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "helpers/exchange/ExchangeConfig.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Paths.h"

namespace hv::exchange {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

std::string hexSha256(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += kHex[digest[i] >> 4], text += kHex[digest[i] & 15];
    return text;
}

bool isAddress(const std::string& text) {
    return text.find_first_not_of("0123456789.") == std::string::npos ||
           text.find(':') != std::string::npos;
}

// The names the certificate covers: the loopback names and the listening address.
std::string subjectAltNames(const std::string& address) {
    std::string names = "IP:127.0.0.1,DNS:localhost";
    if (!address.empty() && address != "127.0.0.1" && address != "localhost")
        names += (isAddress(address) ? ",IP:" : ",DNS:") + address;
    return names;
}

bool addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

bool covers(X509* cert, const std::string& address) {
    if (address.empty()) return true;
    if (isAddress(address)) return X509_check_ip_asc(cert, address.c_str(), 0) == 1;
    return X509_check_host(cert, address.c_str(), address.size(), 0, nullptr) == 1;
}

ServiceCertificate fromPair(X509* cert, EVP_PKEY* key) {
    ServiceCertificate made;
    Bio certOut(BIO_new(BIO_s_mem())), keyOut(BIO_new(BIO_s_mem()));
    if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert) != 1 ||
        PEM_write_bio_PrivateKey(keyOut.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        made.error = "the certificate could not be written out";
        return made;
    }
    made.certificatePem = bioBytes(certOut.get());
    made.keyPem = bioBytes(keyOut.get());
    made.sha256 = hexSha256(cert);
    return made;
}

}  // namespace

std::filesystem::path ServiceCertificate::defaultFile() {
    return paths::applicationSupportDir("HalvoVida") / "exchange" / "certificate.pem";
}

ServiceCertificate ServiceCertificate::make(const std::string& address) {
    ServiceCertificate made;
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert) return {{}, {}, {}, "no key could be made"};
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
    X509_NAME* name = X509_get_subject_name(cert.get());
    const bool built =
        X509_set_version(cert.get(), 2) == 1 && number &&
        BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) &&
        X509_set_pubkey(cert.get(), key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("halvovida-exchange"), -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 &&
        addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
        addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        addExtension(cert.get(), NID_subject_alt_name, subjectAltNames(address)) &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!built) return {{}, {}, {}, "the certificate could not be made"};
    return fromPair(cert.get(), key.get());
}

ServiceCertificate ServiceCertificate::loadOrMake(const std::filesystem::path& certificateFile,
                                                  keychain::PasswordStore& keyring, const std::string& address) {
    std::ifstream in(certificateFile);
    const std::string certText = in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
    keychain::Secret keyText;
    const bool haveKey = keyring.copyData({kSecretService, kKeyAccount}, &keyText).ok() && !keyText.empty();
    if (!certText.empty() && haveKey) {
        Bio certIn(BIO_new_mem_buf(certText.data(), int(certText.size())));
        Bio keyIn(BIO_new_mem_buf(keyText.data(), int(keyText.size())));
        Cert cert(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
        Key key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
        if (cert && key && X509_check_private_key(cert.get(), key.get()) == 1 && covers(cert.get(), address) &&
            X509_cmp_current_time(X509_get0_notAfter(cert.get())) > 0)
            return fromPair(cert.get(), key.get());
    }
    ServiceCertificate made = make(address);
    if (!made.ok()) return made;
    const keychain::Secret secret(made.keyPem.begin(), made.keyPem.end());
    keychain::Status stored = keyring.update({kSecretService, kKeyAccount}, secret);
    if (stored.code == keychain::kStatusItemNotFound)
        stored = keyring.add({kSecretService, kKeyAccount}, "Halvo Vida exchange: TLS key", secret);
    if (!stored.ok()) return {{}, {}, {}, "the keyring refused the service's key: " + stored.message};
    if (std::string error = writeFileAtomically(certificateFile, made.certificatePem.toStdString()); !error.empty())
        return {{}, {}, {}, "the certificate could not be stored: " + error};
    return made;
}

}  // namespace hv::exchange
