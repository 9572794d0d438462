#pragma once
// CommentsFadingView: the mask that fades a list at one edge, so that rows
// scrolled past it melt away instead of being cut. At the top (the comments
// list, while rows are above the visible ones) the first 10 points are clear
// and the next 20 come in; at the bottom (the reactions list, while rows are
// below) the last 30 points go out. The mask follows the list's size; it is
// on only while toggleFade(true) holds. Main thread only.
#include <QLinearGradient>
#include <QObject>
#include <QPointer>

class QWidget;

namespace hv {

class CommentsFadingView : public QObject {
public:
    // Fades `list` (at the top until fadeBottom(true)); the mask starts off.
    explicit CommentsFadingView(QWidget* list);

    void toggleFade(bool on);
    void fadeBottom(bool bottom);
    bool fading() const { return mOn; }

    // The mask over a list `height` points high: opaque where the rows show,
    // clear where they fade (from the top edge down).
    static QLinearGradient gradient(double height, bool bottom);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupGradient();

    QPointer<QWidget> mList;
    bool mBottom = false;
    bool mOn = false;
};

}  // namespace hv
