// What reaches the loopback sign-in receiver: any program of the machine may
// connect to its port while a sign-in waits, so the bytes of one connection
// are the input, sent over a real socket to a receiver waiting for
// "/callback" with a state of its own.
//
// Input: the bytes one connection sends.
//
// Promises checked: the receiver finishes only on a GET of its path whose
// query carries its state, with a code (as the request wrote it) or a refusal
// that is plain text of at most 64 characters; every connection is answered
// or closed; nothing else ends the wait.
#include <sys/socket.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/net/SignInReceiver.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::fuzz::brokenPromise;
using hv::fuzz::contains;

namespace {

const std::string kState = "fuzzState-Qz81";

void checkAnswer(const hv::net::SignInAnswer& answer, const std::string& request) {
    if (!contains(request, "GET /callback") || !contains(request, "state=" + kState))
        brokenPromise("the receiver finished on a request without its path or state");
    if (answer.code.has_value() == answer.refusal.has_value()) brokenPromise("an answer that is both or neither");
    if (answer.code && (answer.code->empty() || !contains(request, "code=")))
        brokenPromise("a code the request did not carry");
    if (answer.refusal) {
        if (answer.refusal->size() > 64) brokenPromise("a refusal of %zu characters", answer.refusal->size());
        for (char c : *answer.refusal)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
                brokenPromise("a refusal holding %#x", unsigned(static_cast<unsigned char>(c)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("signin_receiver_fuzz"), nullptr};
    new QCoreApplication(argc, argv);
    hv::fuzz::silencePlatformLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    std::optional<hv::net::SignInAnswer> answer;
    QEventLoop loop;
    hv::net::SignInReceiver receiver("/callback", kState, std::chrono::seconds(30),
                                     [&](hv::net::SignInAnswer a) { answer = std::move(a); });
    if (!receiver.listen()) brokenPromise("the receiver cannot listen");
    const std::string uri = receiver.redirectUri();
    const auto port = quint16(std::stoi(uri.substr(uri.rfind(':') + 1)));
    QTcpSocket socket;
    // Everything sent, the write side is shut: the receiver answers what it
    // has, or sees the end, and closes the connection either way.
    auto shutWhenSent = [&] {
        if (socket.bytesToWrite() == 0) ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    };
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        if (!request.empty()) socket.write(request.data(), qint64(request.size()));
        shutWhenSent();
    });
    QObject::connect(&socket, &QTcpSocket::bytesWritten, shutWhenSent);
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // a generous bound; never reached when all is well
    socket.connectToHost("127.0.0.1", port);
    loop.exec();
    if (std::getenv("HV_FUZZ_VERBOSE"))
        std::fprintf(stderr, "the receiver %s\n",
                     !answer        ? "waits on"
                     : answer->code ? "took a code"
                                    : "took a refusal");
    if (answer) checkAnswer(*answer, request);
    return 0;
}
