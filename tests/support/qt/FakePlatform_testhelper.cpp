// The fake platform as a program of its own, for tests that run the studio as
// a separate process: FakePlatform_testhelper <script.json> <log file>
//
// The script: {"tls": true,
//   "routes": [{"method", "path" (prefix), "query_contains", "status", "content_type", "headers": {},
//               "body", "delay_ms", "hang_up"}],
//   "event_streams": [{"path", "chunks": [], "interval_ms", "drop"}],
//   "web_sockets": [{"path", "frames": [], "refuse"}],
//   "facebook_graph": {"users": [{"id", "name"}], "tokens": [{"token", "owner", "page", "scopes": []}],
//                      "ingest": "rtmps://…"}}
// It prints "PORT <n>" once it listens, appends each request to the log file
// as one JSON line, and runs until it is ended. With "facebook_graph" the
// strict Graph fake answers under "/v26.0/" (routes of longer paths still
// win), and its live videos are written to "<log file>.videos.json" as they change.
#include <cstdio>
#include <memory>
#include <map>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QTimer>

#include "tests/support/qt/FakeFacebookGraph.h"
#include "tests/support/qt/FakePlatform.h"

using hv::test::FakeEventStream;
using hv::test::FakeFacebookGraph;
using hv::test::FakePlatform;
using hv::test::FakeResponse;
using hv::test::FakeWebSocket;

namespace {

QByteArray utf8(const QJsonValue& value) { return value.toString().toUtf8(); }

FakeResponse responseFrom(const QJsonObject& r) {
    FakeResponse response;
    response.status = r.value("status").toInt(200);
    if (r.contains("content_type")) response.contentType = utf8(r.value("content_type"));
    const QJsonObject headers = r.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        response.headers.emplace_back(it.key().toUtf8(), utf8(it.value()));
    response.body = utf8(r.value("body"));
    response.delayMs = r.value("delay_ms").toInt();
    response.hangUp = r.value("hang_up").toBool();
    return response;
}

void addScript(FakePlatform& fake, const QJsonObject& script) {
    // Routes of one method and path told apart by "query_contains": the first
    // whose text the request's query (as sent, percent-encoded) holds answers.
    std::map<std::pair<QByteArray, QByteArray>, std::vector<std::pair<QByteArray, FakeResponse>>> byQuery;
    for (const QJsonValue& value : script.value("routes").toArray()) {
        const QJsonObject r = value.toObject();
        if (r.contains("query_contains"))
            byQuery[{utf8(r.value("method")), utf8(r.value("path"))}].emplace_back(utf8(r.value("query_contains")),
                                                                                 responseFrom(r));
        else
            fake.route(utf8(r.value("method")), utf8(r.value("path")), responseFrom(r));
    }
    for (const auto& [route, answers] : byQuery)
        fake.route(route.first, route.second, [answers](const hv::test::FakeRequest& request) {
            for (const auto& [text, response] : answers)
                if (request.query.contains(text)) return response;
            return FakeResponse{404, "application/json", {}, "{}"};
        });
    for (const QJsonValue& value : script.value("event_streams").toArray()) {
        const QJsonObject s = value.toObject();
        FakeEventStream stream;
        for (const QJsonValue& chunk : s.value("chunks").toArray()) stream.chunks.push_back(utf8(chunk));
        stream.intervalMs = s.value("interval_ms").toInt();
        stream.drop = s.value("drop").toBool();
        fake.eventStream(utf8(s.value("path")), stream);
    }
    for (const QJsonValue& value : script.value("web_sockets").toArray()) {
        const QJsonObject w = value.toObject();
        FakeWebSocket socket;
        for (const QJsonValue& frame : w.value("frames").toArray()) socket.frames.push_back(frame.toString());
        socket.refuseStatus = w.value("refuse").toInt();
        fake.webSocket(utf8(w.value("path")), socket);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: FakePlatform_testhelper <script.json> <log file>\n");
        return 2;
    }
    QFile scriptFile(QString::fromLocal8Bit(argv[1]));
    if (!scriptFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const QJsonObject script = QJsonDocument::fromJson(scriptFile.readAll()).object();
    FakePlatform::Options options;
    options.tls = script.value("tls").toBool(true);
    FakePlatform fake(options);
    if (!fake.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(fake.error()));
        return 1;
    }
    addScript(fake, script);
    std::unique_ptr<FakeFacebookGraph> graph;
    QTimer videosWriter;
    std::string videosWritten;
    if (script.contains("facebook_graph")) {
        const QJsonObject g = script.value("facebook_graph").toObject();
        graph = std::make_unique<FakeFacebookGraph>(fake);
        for (const QJsonValue& u : g.value("users").toArray())
            graph->addUser(u["id"].toString().toStdString(), u["name"].toString().toStdString());
        for (const QJsonValue& t : g.value("tokens").toArray()) {
            FakeFacebookGraph::Token token{t["owner"].toString().toStdString(), t["page"].toBool(), {}};
            for (const QJsonValue& scope : t["scopes"].toArray()) token.scopes.insert(scope.toString().toStdString());
            graph->addToken(t["token"].toString().toStdString(), token);
        }
        if (g.contains("ingest")) graph->setIngest(g.value("ingest").toString().toStdString());
        const std::string videosFile = std::string(argv[2]) + ".videos.json";
        QObject::connect(&videosWriter, &QTimer::timeout, [&graph, &videosWritten, videosFile] {
            hv::Value all = hv::Value::object();
            for (const auto& [id, video] : graph->videos()) all[id] = video;
            const std::string text = all.dump();
            if (text == videosWritten) return;
            QFile out(QString::fromStdString(videosFile + ".part"));
            if (!out.open(QIODevice::WriteOnly)) return;
            out.write(QByteArray::fromStdString(text));
            out.close();
            std::rename((videosFile + ".part").c_str(), videosFile.c_str());
            videosWritten = text;
        });
        videosWriter.start(100);
    }
    QFile log(QString::fromLocal8Bit(argv[2]));
    if (!log.open(QIODevice::Append)) return 1;
    fake.onRequest([&log](const hv::test::FakeRequest& request) {
        log.write(FakePlatform::jsonLine(request) + "\n");
        log.flush();
    });
    std::printf("PORT %u\n", unsigned(fake.port()));
    std::fflush(stdout);
    return application.exec();
}
