#include "ui/controls/HVTableCellView.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"

namespace hv {
namespace {

// A row's title field narrower than its title: the title reads from its
// start, as the same field showing only the title's first word does.
TEST(HVTableCellView, ATitleWiderThanItsFieldShowsItsStart) {
    test::ControlsTestWindow window(QSize(300, 60));
    const auto titleShown = [&](const QString& title) {
        auto* cell = new HVTableCellView(window.widget());
        cell->setGeometry(0, 0, 300, 30);
        cell->textField->setFixedWidth(40);
        cell->textField->setFocusPolicy(Qt::NoFocus);  // no caret in the picture
        cell->setTitle(title);
        window.show();
        cell->show();
        QImage shot = window.widget()->grab(cell->textField->geometry()).toImage();
        delete cell;
        return shot;
    };
    const QImage word = titleShown("Default");
    const QImage whole = titleShown("Default Scene with a long name");
    EXPECT_EQ(word, whole) << "the long title shows another part than its start";
    EXPECT_NE(titleShown("Evening"), whole) << "the comparison sees the text";
}

}  // namespace
}  // namespace hv
