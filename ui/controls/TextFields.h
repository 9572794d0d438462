#pragma once
// The small text fields: a field that acts when clicked, the about box's link
// labels, the stream-key field that never shows its text, and a field whose
// height follows its text. Main thread only.
#include <functional>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace hv {

// A press sends the field's action instead of starting a selection.
class HVClickableTextField : public QLineEdit {
public:
    using Action = std::function<void(HVClickableTextField* sender)>;
    explicit HVClickableTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}
    void setAction(Action action) { mAction = std::move(action); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Action mAction;
};

// The addresses the about box's links open: settings of this build. A link's
// text chooses: the maker's web address opens the maker's site, "libgphoto2
// source code" that library's source page, a text beginning with the privacy
// link's text the privacy page; any other text opens the open-source notices.
struct VXHandLinks {
    std::string makerAddress;  // the text shown for the maker's site
    std::string makerURL;
    std::string gphotoURL = "https://github.com/gphoto/libgphoto2";
    std::string privacyText;  // the privacy link's text (a prefix)
    std::string privacyURL;
};

// What a click on a link of that text does: the address to open, or empty for the notices.
std::string vxHandLinkURL(const std::string& text, const VXHandLinks& links);

// A link label: pointing-hand cursor; never acts on the click that activates
// its window; a release inside it opens what its text names.
class VXHandTextField : public QLabel {
public:
    static constexpr const char* kGphotoText = "libgphoto2 source code";
    explicit VXHandTextField(QWidget* parent = nullptr);
    static VXHandLinks& links();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool mTracking = false;
};

// Its height follows its text while editing, up to 180 points; after editing
// the last accepted size stays until the next edit.
class GrowingTextField : public QPlainTextEdit {
public:
    static constexpr int kMaxHeight = 180;
    explicit GrowingTextField(QWidget* parent = nullptr);
    QSize sizeHint() const override { return intrinsicContentSize(); }
    QSize intrinsicContentSize() const;
    bool editing() const { return mEditing; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool mEditing = false;
    mutable QSize mLastSize;
};

}  // namespace hv
