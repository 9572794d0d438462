#pragma once
// A window for control tests: a plain backdrop (black unless told otherwise),
// under the controls a full-size sibling view that counts the clicks reaching
// it, shown on the test's platform; the test reads its pixels back as the user
// would see them.
//
// Header only: the shared test-support library stays free of Qt.
#include <functional>
#include <string>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/support/DestinationQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

class ControlsTestWindow {
public:
    using Backdrop = std::function<void(QPainter&, const QRect&)>;

    explicit ControlsTestWindow(QSize size = QSize(320, 120)) {
        destinationQtApp();
        mWidget = new Surface(this);
        mWidget->resize(size);
        mBehind = new Behind(this);
        mBehind->setParent(mWidget);
        mBehind->setGeometry(QRect(QPoint(0, 0), size));
    }
    ~ControlsTestWindow() { delete mWidget; }
    ControlsTestWindow(const ControlsTestWindow&) = delete;
    ControlsTestWindow& operator=(const ControlsTestWindow&) = delete;

    QWidget* widget() const { return mWidget; }
    void show() {
        mWidget->show();
        if (!QTest::qWaitForWindowExposed(mWidget)) ADD_FAILURE() << "the test window was never exposed";
    }
    void setBackdrop(Backdrop backdrop) {
        mBackdrop = std::move(backdrop);
        mWidget->update();
    }
    void onClickBehind(std::function<void()> click) { mClickBehind = std::move(click); }

    // The window's picture as it is now (pending events handled first).
    QImage picture() {
        QCoreApplication::processEvents();
        return mWidget->grab().toImage();
    }
    QColor pixel(QPoint at) { return picture().pixelColor(at); }

    // Keeps the window's picture as <name>.png among the test's artifacts.
    void save(const std::string& name) {
        TempDir dir;
        const auto file = dir / (name + ".png");
        picture().save(QString::fromStdString(file.string()));
        keepArtifact(file);
    }

private:
    class Surface : public QWidget {
    public:
        explicit Surface(ControlsTestWindow* owner) : mOwner(owner) {}

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            if (mOwner->mBackdrop)
                mOwner->mBackdrop(painter, rect());
            else
                painter.fillRect(rect(), Qt::black);
        }

    private:
        ControlsTestWindow* mOwner;
    };
    // A view behind the controls (a sibling of theirs, not their parent).
    class Behind : public QWidget {
    public:
        explicit Behind(ControlsTestWindow* owner) : mOwner(owner) {}

    protected:
        void mousePressEvent(QMouseEvent*) override {
            if (mOwner->mClickBehind) mOwner->mClickBehind();
        }

    private:
        ControlsTestWindow* mOwner;
    };

    QWidget* mWidget = nullptr;
    QWidget* mBehind = nullptr;
    Backdrop mBackdrop;
    std::function<void()> mClickBehind;
};

}  // namespace hv::test
