/*
 * Asks for a name and address in a sheet, packs the newest log files and uploads them to the
 * address in the settings. sendLogsModalForWindow fills the sheet, validateDebugEntries decides
 * whether Send is enabled, debugSendClicked packs on a detached thread, post uploads the archive,
 * and endSheetOnMain closes the sheet and shows the outcome. Widgets, settings and network belong
 * to the main thread; the worker gets copied paths and a guarded pointer. The report address is
 * read from the settings again at each stage and not kept.
 */
#include "ui/windows/HVLogSubmitter.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/mainthread/MainThread.h"
#include "platform/net/NetworkAccess.h"
#include "ui/keys/SettingsKeys.h"

namespace hv {

namespace fs = std::filesystem;

HVLogSubmitter::HVLogSubmitter(UserDefaults& defaults, fs::path logFolder,
                               std::function<void(const std::string&)> openURL)
    : QDialog(nullptr), mDefaults(defaults), mLogFolder(std::move(logFolder)), mOpenURL(std::move(openURL)) {
    setWindowTitle(QStringLiteral("Send Logs"));
    auto* layout = new QVBoxLayout(this);
    mEndpointLine = new QLabel(this);
    mEndpointLine->setWordWrap(true);
    layout->addWidget(mEndpointLine);
    mFiles = new QListWidget(this);
    mFiles->setMinimumHeight(120);
    layout->addWidget(mFiles);
    mPrompt = new QLabel(this);
    mPrompt->setWordWrap(true);
    layout->addWidget(mPrompt);
    mName = new QLineEdit(this);
    mName->setPlaceholderText(QStringLiteral("Name"));
    mEmail = new QLineEdit(this);
    mEmail->setPlaceholderText(QStringLiteral("Email"));
    layout->addWidget(mName);
    layout->addWidget(mEmail);
    for (QLineEdit* field : {mName, mEmail})
        connect(field, &QLineEdit::textChanged, this, [this] { validateDebugEntries(); });
    auto* buttons = new QHBoxLayout;
    mCancel = new QPushButton(QStringLiteral("Cancel"), this);
    mSend = new QPushButton(QStringLiteral("Send"), this);
    connect(mCancel, &QPushButton::clicked, this, [this] { debugCancelClicked(); });
    connect(mSend, &QPushButton::clicked, this, [this] { debugSendClicked(); });
    buttons->addStretch();
    buttons->addWidget(mCancel);
    buttons->addWidget(mSend);
    layout->addLayout(buttons);
    setMinimumWidth(460);
    mNetwork = net::createNetworkAccessManager(this);
}

// The alert has no parent, so it is deleted here; the QPointer is null if it is already gone, and
// deleting null does nothing.
HVLogSubmitter::~HVLogSubmitter() { delete mOutcome.data(); }

bool HVLogSubmitter::validEntries(const std::string& name, const std::string& email) {
    // regex_match must cover the whole address: after the @ at least one dotted label, then two or
    // more letters. The domain example.org splits into "example." and "org"; localhost has no dot
    // and fails. Static, so that the pattern is compiled once.
    static const std::regex address(R"(^.+@([A-Za-z0-9-]+\.)+[A-Za-z]{2}[A-Za-z]*$)");
    return !name.empty() && !email.empty() && std::regex_match(email, address);
}

std::optional<std::string> HVLogSubmitter::usableEndpoint(const std::string& address) {
    const QUrl url(QString::fromStdString(address));
    if (address.empty() || !url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() == "https") return address;
    const QString host = url.host();
    // Plain http is taken for this machine alone, where the logs do not cross a network. QUrl
    // gives the host without port or IPv6 brackets, hence the bare form of ::1.
    if (url.scheme() == "http" && (host == "127.0.0.1" || host == "::1" || host == "localhost")) return address;
    return std::nullopt;
}

std::vector<HVLogSubmitter::LogFile> HVLogSubmitter::getSortedFilesFromFolder(const fs::path& folder,
                                                                              const std::string& prefix) {
    std::vector<LogFile> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name == ".DS_Store" || !entry.is_regular_file(error)) continue;
        // The length test comes first: it keeps prefix and suffix from overlapping and size() - 4
        // from wrapping below zero. With the prefix "HalvoVida " of 10 characters, a name needs at
        // least 14.
        if (name.size() < prefix.size() + 4 || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - 4, 4, ".log") != 0)
            continue;
        files.push_back({name, entry.last_write_time(error), entry.file_size(error)});
    }
    // Newest first, which the limit in zipTheLogs and the index in secondMostRecentLog rely on.
    // Files with equal times keep their listing order.
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFile& a, const LogFile& b) { return a.lastModDate > b.lastModDate; });
    return files;
}

std::optional<fs::path> HVLogSubmitter::privateArchiveFolder() {
    std::string pattern = (paths::runtimeDir() / "logs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::nullopt;
    return fs::path(pattern);
}

bool HVLogSubmitter::zipTheLogs(const fs::path& folder, const fs::path& zipPath) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    const std::vector<LogFile> files = getSortedFilesFromFolder(folder);
    ProcessOptions options;
    // The listed names are relative to the folder, so zip has to run in it; the archive then holds
    // bare names.
    options.workingDirectory = folder.string();
    options.timeoutSeconds = 120;
    // One run per file, each adding to the same archive. A failed run is logged and the next file
    // is still tried. Of 150 logs, indexes 0 to 99 are packed, the newest hundred.
    for (std::size_t i = 0; i < files.size() && i < kMaxLogs; ++i) {
        // "--" so that a file name never reads as an option.
        if (runProcess({"/usr/bin/zip", "-q", zipPath.string(), "--", files[i].path}, options).exitStatus != 0)
            HalvoLog("Zip failed.");
    }
    // Judged by the archive and not by the exit codes: no logs means no run and so no archive,
    // while one failed file does not fail the whole.
    return fs::exists(zipPath, error);
}

QByteArray HVLogSubmitter::multipartBody(const std::string& name, const std::string& email, const QByteArray& zip) {
    const QByteArray boundary(kBoundary);
    QByteArray body;
    bool first = true;
    // The line break before a delimiter ends the previous part, which is why the parts add none
    // after their content. The first delimiter has nothing to end.
    auto delimiter = [&] {
        if (!first) body += "\r\n";
        first = false;
        body += "--" + boundary + "\r\n";
    };
    auto text = [&](const char* field, const std::string& value) {
        // Has to come before the delimiter, or an empty value would leave a part begun without
        // headers.
        if (value.empty()) return;
        delimiter();
        body += QByteArray("Content-Disposition: form-data; name=\"") + field + "\"\r\n";
        body += "Content-Type: text/plain\r\n\r\n";
        body += QByteArray::fromStdString(value);
    };
    text("name", name);
    text("email", email);
    text("app", "halvolive");
    delimiter();
    body += "Content-Disposition: form-data; name=\"logs\"; filename=\"logs.zip\"\r\n";
    body += "Content-Length: " + QByteArray::number(zip.size()) + "\r\n";
    body += "Content-Type: application/zip\r\n\r\n";
    body += zip;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

void HVLogSubmitter::sendLogsModalForWindow(QWidget* window, const Value&) {
    mPrompt->setText(
        QStringLiteral("Enter your name and email address to send your Halvo Vida diagnostic logs to Halvo."));
    mName->setEnabled(true);
    mEmail->setEnabled(true);
    mSend->setText(QStringLiteral("Send"));
    // Where the logs would go, and which files.
    const std::optional<std::string> endpoint = usableEndpoint(mDefaults.stringForKey(kEndpointKey));
    mEndpointLine->setText(endpoint
                               ? QStringLiteral("These logs are sent to %1:").arg(QString::fromStdString(*endpoint))
                               : QStringLiteral("No report address is set: logs cannot be sent."));
    mFiles->clear();
    const std::vector<LogFile> files = getSortedFilesFromFolder(mLogFolder);
    // Same order and limit as zipTheLogs, so the list shows what would be packed.
    for (std::size_t i = 0; i < files.size() && i < kMaxLogs; ++i)
        mFiles->addItem(
            QStringLiteral("%1 (%2 bytes)").arg(QString::fromStdString(files[i].path)).arg(qulonglong(files[i].size)));
    // Needed even if the fields are unchanged, as no textChanged comes then; it runs after the
    // fields are enabled because it tests that.
    validateDebugEntries();
    if (window) {
        setParent(window, Qt::Sheet | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    }
    open();
}

void HVLogSubmitter::validateDebugEntries() {
    mValid = validEntries(mName->text().toStdString(), mEmail->text().toStdString());
    const bool addressSet = usableEndpoint(mDefaults.stringForKey(kEndpointKey)).has_value();
    mSend->setEnabled(mValid && addressSet && mName->isEnabled());
}

void HVLogSubmitter::debugSendClicked() {
    if (!mValid || !usableEndpoint(mDefaults.stringForKey(kEndpointKey))) return;
    mName->setEnabled(false);
    mEmail->setEnabled(false);
    mSend->setEnabled(false);
    mSend->setText(QStringLiteral("Sending..."));
    const std::optional<fs::path> folder = privateArchiveFolder();
    if (!folder) {
        endSheetOnMain(false);
        return;
    }
    const fs::path zip = *folder / "logs.zip";
    // The dialog may be gone before zip has finished. The thread works on copies of the paths, and
    // self is tested on the main thread, where widgets must be used.
    QPointer<HVLogSubmitter> self(this);
    std::thread([self, logs = mLogFolder, zip] {
        const bool packed = zipTheLogs(logs, zip);
        mainthread::post([self, packed, zip] {
            if (!self) return;
            if (!packed)
                self->endSheetOnMain(false);
            else
                self->post(zip);
        });
    }).detach();
}

void HVLogSubmitter::post(const fs::path& zip) {
    QFile file(QString::fromStdString(zip.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        endSheetOnMain(false);
        return;
    }
    const QByteArray body = multipartBody(mName->text().toStdString(), mEmail->text().toStdString(), file.readAll());
    file.close();
    // The archive goes as soon as it is read: it held the user's logs.
    std::error_code error;
    // Removes the private folder with the archive in it, so the archive must not share a folder
    // with other files.
    fs::remove_all(zip.parent_path(), error);
    QNetworkRequest request(QUrl(QString::fromStdString(mDefaults.stringForKey(kEndpointKey))));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(15000);
    request.setRawHeader("User-Agent", "HVLogSubmitter/Linux");
    request.setRawHeader("Content-type", QByteArray("multipart/form-data; boundary=") + kBoundary);
    QNetworkReply* reply = mNetwork->post(request, body);
    QPointer<HVLogSubmitter> self(this);
    // With this as context, the handler is dropped when the dialog is destroyed. The reply is the
    // sender here, so it is deleted later and not at once.
    connect(reply, &QNetworkReply::finished, this, [self, reply] {
        reply->deleteLater();
        if (!self) return;
        const QByteArray text = reply->readAll();
        // A completed request is not enough: the reply text must begin with "Success". "Failed"
        // with status 200 counts as an error.
        const bool sent = reply->error() == QNetworkReply::NoError && text.startsWith("Success");
        if (!sent) HalvoLog("Error %s sending logs: %s", reply->errorString().toUtf8().constData(), text.constData());
        self->endSheetOnMain(sent);
    });
}

void HVLogSubmitter::endSheetOnMain(bool sent) {
    done(0);
    hide();
    setParent(nullptr, Qt::Dialog);
    delete mOutcome.data();
    const QString title = sent ? QStringLiteral("Logs Successfully Sent") : QStringLiteral("Error Sending Logs");
    mOutcome = new QMessageBox(sent ? QMessageBox::Information : QMessageBox::Warning, title, title, QMessageBox::Ok);
    if (!sent) {
        mOutcome->setInformativeText(
            QStringLiteral("There was an error sending your diagnostic information to Halvo."));
    } else {
        mOutcome->setInformativeText(QStringLiteral(
            "Your Halvo Vida diagnostic information has been sent. If you are not already working with support and "
            "would like a reply, be sure to contact us."));
        QPushButton* contact = mOutcome->addButton(QStringLiteral("Contact Support"), QMessageBox::ActionRole);
        const std::string site = mDefaults.stringForKey(kSupportSiteKey);
        contact->setEnabled(!site.empty());
        connect(contact, &QPushButton::clicked, this, [this, site] {
            if (mOpenURL) mOpenURL(site + "/contact/?type=Customer%20Support&software=Halvo%20Vida#theform");
        });
    }
    mOutcome->open();
}

void HVLogSubmitter::debugCancelClicked() {
    done(0);
    hide();
    setParent(nullptr, Qt::Dialog);
}

std::string HVLogSubmitter::secondMostRecentLog() {
    // The prefix leaves out other .log files. Index 1 is the second newest; with fewer than two
    // logs, or one that cannot be opened, the result is empty.
    const std::vector<LogFile> files = getSortedFilesFromFolder(mLogFolder, "HalvoVida ");
    if (files.size() < 2) return "";
    std::ifstream in(mLogFolder / files[1].path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace hv
