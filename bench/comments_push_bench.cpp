// What a push of the store to the comments window costs the main thread (the
// display tick pushes every record at each change): 5,000 comments pushed
// into an empty window (0: every row rendered), and the tick's usual case of
// the same 5,000 with one more at the end (1: unchanged rows keep what they
// rendered, one is new). Each comment has an author with a picture.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/foundation/UserDefaults.h"
#include "ui/windows/CommentWindowController.h"

namespace {

using namespace hv;

constexpr int kComments = 5000;

QApplication& application() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "comments_push_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

Value comment(int i) {
    return Value{{"id", "c" + std::to_string(i)},
                 {"created_time", "2026-12-16T19:00:00+0000"},
                 {"message", "Comment number " + std::to_string(i) + " says something about the show, 😀"},
                 {"can_like", true},
                 {"from", {{"id", std::to_string(1000 + i % 300)}, {"name", "Viewer " + std::to_string(i % 300)}}}};
}

void BM_CommentsPush(benchmark::State& state) {
    application();
    const std::filesystem::path defaultsFile =
        std::filesystem::temp_directory_path() / ("comments-push-bench-" + std::to_string(::getpid()) + ".json");
    UserDefaults defaults(defaultsFile);
    QImage picture(96, 96, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::darkCyan);
    CommentWindowServices services;
    services.avatar = [&](const std::string&) { return picture; };
    services.canLikeComments = [] { return true; };

    Value records = Value::object();
    std::vector<std::string> order;
    for (int i = 0; i < kComments; ++i) {
        records["c" + std::to_string(i)] = comment(i);
        order.push_back("c" + std::to_string(i));
    }
    Value more = records;
    more["c" + std::to_string(kComments)] = comment(kComments);
    std::vector<std::string> longer = order;
    longer.push_back("c" + std::to_string(kComments));

    const bool warm = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<CommentWindowController>(services, defaults);
        window->loadWindow();
        if (warm) window->setComments(records, order);
        state.ResumeTiming();
        if (warm) window->setComments(more, longer);
        else window->setComments(records, order);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove(defaultsFile);
}
BENCHMARK(BM_CommentsPush)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
