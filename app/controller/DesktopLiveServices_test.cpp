// The desktop's side of going live, on the offscreen platform.
#include "app/controller/ViewController.h"

#include "app/controller/DesktopLiveServices.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "tests/support/DestinationQtApp.h"

namespace hv::test {
namespace {

TEST(DesktopLiveServices, ACopiedURLIsOnTheClipboardAsTextAndAsURL) {
    destinationQtApp();
    DesktopLiveServices::putOnClipboard("https://www.example.com/watch?v=abc");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text().toStdString(), "https://www.example.com/watch?v=abc");
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls().front().toString().toStdString(), "https://www.example.com/watch?v=abc");

    DesktopLiveServices::putOnClipboard("not a link");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->text().toStdString(), "not a link");
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->urls().isEmpty());
}

}  // namespace
}  // namespace hv::test
