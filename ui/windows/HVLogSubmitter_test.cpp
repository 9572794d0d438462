/*
 * Checks the log sender from its static helpers up to a whole upload. The first tests call the
 * helpers with literal input, temporary folders and the system's zip tools. The sheet tests drive
 * the real dialog offscreen and let it post to a small HTTP server in the same process, then
 * compare what the server received with the files that makeLogs wrote. Dialog and server both run
 * on the test's thread, so a test has to pump the event loop before an answer can arrive.
 */
#include "ui/windows/HVLogSubmitter.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <fstream>
#include <sys/stat.h>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/keys/SettingsKeys.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// The refusals cover one rule each: no dot in the domain, a one-letter ending, an underscore,
// nothing before the @, an empty name, an empty address and a digit at the end.
TEST(LogSender, EmailAddressesAndNames) {
    struct Case {
        const char *name, *email;
        bool valid;
    } cases[] = {
        {"Ada", "ada@example.org", true},   {"Ada", "a.b+c@mail.example.co.uk", true},
        {"Ada", "ada@localhost", false},    {"Ada", "ada@example.c", false},
        {"Ada", "ada@exa_mple.org", false}, {"Ada", "@example.org", false},
        {"", "ada@example.org", false},     {"Ada", "", false},
        {"Ada", "ada@example.org1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HVLogSubmitter::validEntries(c.name, c.email), c.valid) << c.email;
}

TEST(LogSender, ReportAddressMustBeHttpsOrLoopback) {
    EXPECT_EQ(HVLogSubmitter::usableEndpoint(""), std::nullopt);
    EXPECT_EQ(HVLogSubmitter::usableEndpoint("https://reports.example.org/cgi-bin/report3"),
              "https://reports.example.org/cgi-bin/report3");
    EXPECT_EQ(HVLogSubmitter::usableEndpoint("http://127.0.0.1:8080/cgi-bin/report3"),
              "http://127.0.0.1:8080/cgi-bin/report3");
    EXPECT_EQ(HVLogSubmitter::usableEndpoint("http://reports.example.org/cgi-bin/report3"), std::nullopt);
    EXPECT_EQ(HVLogSubmitter::usableEndpoint("ftp://127.0.0.1/x"), std::nullopt);
}

TEST(LogSender, MultipartBodyIsByteExact) {
    // The length 13 is given because the content is treated as binary; its line break shows that
    // the archive is copied unchanged. The name has a letter outside ASCII, which goes out in the
    // string's own bytes.
    const QByteArray body =
        HVLogSubmitter::multipartBody("Ada Lövel", "ada@example.org", QByteArray("PK\x03\x04zip\r\nbody", 13));
    const std::string golden = readFileText(fs::path(HV_TEST_FIXTURES) / "LogUploadBody.bin");
    EXPECT_EQ(body.toStdString(), golden);
    // Without a name or an address, their parts are left out.
    const QByteArray bare = HVLogSubmitter::multipartBody("", "", "Z");
    EXPECT_EQ(bare.count("Content-Disposition"), 2);
    EXPECT_TRUE(bare.startsWith("-----BIGDIVIDINGLINE---\r\nContent-Disposition: form-data; name=\"app\""));
}

// Log files named 000.log … with modification times one minute apart, 000 the oldest.
std::vector<std::string> makeLogs(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::vector<std::string> names;
    // A day back, so that the times set below stay in the past even for 150 files, the last of
    // them 149 minutes after the first.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Padding with zeros makes the order of the names the order of the times, so the sorted
        // listing of an archive compares with names directly.
        std::snprintf(name, sizeof name, "HalvoVida %03d.log", i);
        std::ofstream(folder / name) << "log " << i << "\n";
        // Files written in quick succession could share a time, so each gets its own.
        fs::last_write_time(folder / name, base + std::chrono::minutes(i));
        names.push_back(name);
    }
    std::ofstream(folder / ".DS_Store") << "x";
    std::ofstream(folder / "notes.txt") << "x";
    return names;
}

std::vector<std::string> zipListing(const fs::path& zip) {
    const ProcessResult listing = runProcess({"unzip", "-Z1", zip.string()});
    std::vector<std::string> names;
    std::string line;
    std::istringstream in(listing.standardOutput);
    while (std::getline(in, line))
        if (!line.empty()) names.push_back(line);
    // The archive is filled newest first; sorting brings the names back to the order of makeLogs.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LogSender, OfHundredFiftyLogsTheHundredNewestArePacked) {
    TempDir home;
    const std::vector<std::string> names = makeLogs(home / "Logs", 150);
    const fs::path zip = home / "out.zip";
    ASSERT_TRUE(HVLogSubmitter::zipTheLogs(home / "Logs", zip));
    // The names run from oldest to newest, so the newest hundred of 150 are indexes 50 to 149.
    EXPECT_EQ(zipListing(zip), std::vector<std::string>(names.begin() + 50, names.end()));
    // A folder of no logs gives no archive.
    fs::create_directories(home / "Empty");
    std::ofstream(home / "Empty/.DS_Store") << "x";
    EXPECT_FALSE(HVLogSubmitter::zipTheLogs(home / "Empty", home / "none.zip"));
    EXPECT_FALSE(HVLogSubmitter::zipTheLogs(home / "Missing", home / "none.zip"));
}

TEST(LogSender, TheArchiveFolderIsPrivateAndUnpredictable) {
    TempDir home;
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    const auto a = HVLogSubmitter::privateArchiveFolder(), b = HVLogSubmitter::privateArchiveFolder();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), paths::runtimeDir());
    struct stat info {};
    ASSERT_EQ(stat(a->c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may read,
    // write or enter.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A report endpoint on 127.0.0.1 that keeps every request's body and answers with one text.
class ReportServer {
public:
    // Accepts connections and handles requests through signals, so it answers only while the event
    // loop runs. Each connection collects its bytes until the headers and the announced body are
    // there, then stores both, sends the fixed answer and closes.
    explicit ReportServer(QByteArray answer) : mAnswer(std::move(answer)) {
        QObject::connect(&mServer, &QTcpServer::newConnection, &mServer, [this] {
            while (QTcpSocket* socket = mServer.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    // Lower case for the search alone, since header names may have any case; heads
                    // keeps the original spelling.
                    const QByteArray head = buffer->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const qsizetype length =
                        at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    // The 4 skips the blank line after the headers. With end at 200 and a length
                    // of 1000, it waits for 1204 bytes.
                    if (buffer->size() < end + 4 + length) return;
                    heads.push_back(buffer->left(end));
                    bodies.push_back(buffer->mid(end + 4, length));
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(mAnswer.size()) + "\r\nConnection: close\r\n\r\n" + mAnswer);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, which url() then reads from the server.
        mServer.listen(QHostAddress::LocalHost, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mServer.serverPort()) + "/cgi-bin/report3"; }
    std::vector<QByteArray> heads, bodies;

private:
    QTcpServer mServer;
    QByteArray mAnswer;
};

class LogSenderSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    // The members exist before this runs, so the sheet is built while its log folder does not
    // exist yet; it reads the folder at opening.
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        names = makeLogs(home / "Logs", 3);
    }
    bool pumpUntil(const std::function<bool()>& done) {
        // Events are handled inside the condition, since packing and upload report back through
        // the event loop.
        return waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        });
    }
    void fill() {
        QTest::keyClicks(sheet.nameField(), "Ada");
        QTest::keyClicks(sheet.emailField(), "ada@example.org");
    }
    // Order matters: the folder comes first because the settings and the sheet use paths in it,
    // and the sheet last so that it is destroyed before the settings it refers to.
    TempDir home;
    std::vector<std::string> names;
    UserDefaults defaults{home / "defaults.json"};
    std::vector<std::string> opened;
    HVLogSubmitter sheet{defaults, home / "Logs", [this](const std::string& url) { opened.push_back(url); }};
};

TEST_F(LogSenderSheet, WithoutAReportAddressSendStaysDisabled) {
    sheet.sendLogsModalForWindow(nullptr, Value());
    fill();
    // The entries are valid, so the missing address alone keeps Send off.
    EXPECT_TRUE(sheet.validDebugEntry());
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    EXPECT_EQ(sheet.endpointLine()->text(), "No report address is set: logs cannot be sent.");
    sheet.debugCancelClicked();
}

TEST_F(LogSenderSheet, CancelSendsNothingAndSuccessSendsExactlyTheListedFiles) {
    ReportServer server("Success: stored");
    defaults.setString(kEndpointKey, server.url());
    defaults.setString(kSupportSiteKey, "https://support.example.org");
    sheet.sendLogsModalForWindow(nullptr, Value());
    EXPECT_TRUE(sheet.endpointLine()->text().contains(QString::fromStdString(server.url())));
    ASSERT_EQ(sheet.fileList()->count(), 3);
    EXPECT_TRUE(sheet.fileList()->item(0)->text().startsWith("HalvoVida 002.log ("));
    const fs::path shot = home / "log-sender.png";
    sheet.grab().save(QString::fromStdString(shot.string()));
    keepArtifact(shot);
    fill();
    // Buttons are found in the order they were made, and Cancel is made before Send.
    QTest::mouseClick(sheet.findChildren<QPushButton*>().front(), Qt::LeftButton);  // Cancel
    EXPECT_FALSE(sheet.isVisible());
    QTest::qWait(300);
    EXPECT_TRUE(server.bodies.empty()) << "opening and cancelling sends nothing";

    // Nothing is typed again: the sheet kept the entries from before the cancel.
    sheet.sendLogsModalForWindow(nullptr, Value());
    EXPECT_TRUE(sheet.sendButton()->isEnabled());
    QTest::mouseClick(sheet.sendButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.sendButton()->text(), "Sending...");
    ASSERT_TRUE(pumpUntil([&] { return sheet.outcome() != nullptr; }));
    EXPECT_EQ(sheet.outcome()->windowTitle(), "Logs Successfully Sent");
    sheet.outcome()->grab().save(QString::fromStdString((home / "logs-sent.png").string()));
    keepArtifact(home / "logs-sent.png");
    ASSERT_EQ(server.bodies.size(), 1u);
    EXPECT_TRUE(server.heads[0].contains("multipart/form-data; boundary=---BIGDIVIDINGLINE---"));
    EXPECT_TRUE(server.heads[0].contains("HVLogSubmitter/"));
    // The archive of the upload holds exactly the listed files.
    const QByteArray& body = server.bodies[0];
    const qsizetype start = body.indexOf("Content-Type: application/zip\r\n\r\n") + 34;
    const qsizetype end = body.lastIndexOf("\r\n-----BIGDIVIDINGLINE-----");
    const fs::path received = home / "received.zip";
    std::ofstream(received, std::ios::binary).write(body.constData() + start, end - start);
    EXPECT_EQ(zipListing(received), names);
    // Nothing of it is left behind in the runtime folder.
    for (const auto& entry : fs::directory_iterator(paths::runtimeDir()))
        EXPECT_EQ(entry.path().filename().string().rfind("logs-", 0), std::string::npos) << entry.path();
    // The alert has an OK button too, so the other is found by its text.
    for (QAbstractButton* b : sheet.outcome()->buttons())
        if (b->text() == "Contact Support") b->click();
    EXPECT_EQ(opened,
              std::vector<std::string>{
                  "https://support.example.org/contact/?type=Customer%20Support&software=Halvo%20Vida#theform"});
}

TEST_F(LogSenderSheet, AReplyOtherThanSuccessIsAnError) {
    // The server still answers with status 200, so the text alone makes this an error.
    ReportServer server("Failed");
    defaults.setString(kEndpointKey, server.url());
    sheet.sendLogsModalForWindow(nullptr, Value());
    fill();
    sheet.debugSendClicked();
    ASSERT_TRUE(pumpUntil([&] { return sheet.outcome() != nullptr; }));
    EXPECT_EQ(sheet.outcome()->windowTitle(), "Error Sending Logs");
    EXPECT_EQ(server.bodies.size(), 1u);
    // The next opening is ready again.
    sheet.sendLogsModalForWindow(nullptr, Value());
    EXPECT_EQ(sheet.sendButton()->text(), "Send");
    EXPECT_TRUE(sheet.nameField()->isEnabled());
    sheet.debugCancelClicked();
}

TEST_F(LogSenderSheet, ThePreviousRunsLog) {
    // Of logs 000 to 002, the newest is 002 and the second newest 001, whose content is "log 1"
    // and a line end.
    EXPECT_EQ(sheet.secondMostRecentLog(), "log 1\n");
    fs::remove(home / "Logs/HalvoVida 000.log");
    fs::remove(home / "Logs/HalvoVida 001.log");
    EXPECT_EQ(sheet.secondMostRecentLog(), "") << "a single log: nothing";
}

}  // namespace
}  // namespace hv::test
