#pragma once
// HalvoVidaButton: the studio's large action button (Go Vida, End, Cancel, the
// log-in and recording buttons, the floating window's End and Cancel). It paints
// itself: a rounded background, an image used as a mask tinted with the state's
// colour (the "yt" image in its own colours) and a title. It tracks its presses
// itself: a click toggles the state and sends the action (clicked()); a momentary
// button shows the on state only while pressed; dragging out of the button
// before releasing sends nothing. A disabled button is transparent for the mouse,
// so clicks reach what lies behind it. The "cloudy" variant shows the region
// behind it blurred and darkened instead of a background.
//
// The rules (colours per state, layout of image and title, the press machine,
// the frame's edge margin) are pure functions below, so they can be checked
// without a window. Main thread only.
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

class QVariantAnimation;

namespace hv {

// Where the image sits relative to the title (the values the interface files use).
enum class HVImagePosition : int {
    NoImage = 0,
    ImageOnly = 1,
    ImageLeft = 2,
    ImageRight = 3,
    ImageBelow = 4,
    ImageAbove = 5,
    ImageOverlaps = 6,
    ImageLeading = 7,
    ImageTrailing = 8,
};

struct HalvoVidaButtonPalette {
    QColor borderNormalColor = Qt::transparent;
    QColor borderHighlightColor = Qt::transparent;
    QColor backgroundNormalColor = QColor(0, 122, 255);
    QColor backgroundHighlightColor = QColor(0, 122, 255);
    QColor imageNormalColor = Qt::white;
    QColor titleNormalColor = Qt::white;
    QColor titleHighlightColor = QColor::fromRgbF(192 / 255.0f, 211 / 255.0f, 243 / 255.0f, 1.0f);
};

// The colours the button shows for a state (1 on, anything else off).
struct HalvoVidaButtonColors {
    QColor stroke;
    QColor fill;
    QColor title;  // alpha 1 with showTitle, 0 without
    QColor tint;   // the image's tint, same alpha rule
};
HalvoVidaButtonColors halvoVidaButtonColors(const HalvoVidaButtonPalette& palette, int state, bool enabled,
                                            bool showTitle);

// Layout of the image and title rectangles (top-left origin, y downward).
struct HalvoVidaButtonLayoutInput {
    QSizeF bounds;
    std::optional<QSizeF> image;  // none: no image
    QSizeF title;
    HVImagePosition imagePosition = HVImagePosition::NoImage;
    bool leftAligned = false;
    double spacing = 11;
};
// None: the image is not shown (no image, or the no-image position).
std::optional<QRectF> halvoVidaButtonImageRect(const HalvoVidaButtonLayoutInput& in);
// None: the title keeps its previous frame (the image-only position).
std::optional<QRectF> halvoVidaButtonTitleRect(const HalvoVidaButtonLayoutInput& in);

// A frame handed to the button is widened by the edge margin.
QRect halvoVidaButtonFrame(const QRect& frame, float edgeMargin);

// The press machine: mouse down flips the state, leaving while pressed flips it
// back and ends the press, releasing a press flips back a momentary button and
// sends the action.
struct HalvoVidaButtonPresses {
    bool mouseDown = false;
    int state = 0;
    bool momentary = false;

    static int flipped(int state) { return state == 1 ? 0 : 1; }
    void pressed(bool enabled);
    void exited();
    void entered();
    // True when the action is to be sent.
    bool released();
};

class HalvoVidaButton : public QAbstractButton {
public:
    static constexpr const char* kOwnColoursImage = "yt";
    static constexpr double kCloudyBlurRadius = 7;
    static constexpr double kCloudyExposure = -0.75;
    static constexpr int kCloudyAnimationMs = 200;

    explicit HalvoVidaButton(QWidget* parent = nullptr);
    ~HalvoVidaButton() override;

    // The interface file's set-up: layers ready, cloudy buttons get corner radius 2.
    void awakeFromNib();

    int state() const { return mPresses.state; }
    void setState(int state);

    bool momentary() const { return mPresses.momentary; }
    void setMomentary(bool momentary);
    bool showTitle() const { return mShowTitle; }
    void setShowTitle(bool show);
    bool cloudy() const { return mCloudy; }
    void setCloudy(bool cloudy) { mCloudy = cloudy; }
    bool mouseDown() const { return mPresses.mouseDown; }
    float edgeMargin() const { return mEdgeMargin; }
    void setEdgeMargin(float margin) { mEdgeMargin = margin; }
    double cornerRadius() const { return mCornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return mBorderWidth; }
    void setBorderWidth(double width);
    double spacing() const { return mSpacing; }
    void setSpacing(double spacing);

    const HalvoVidaButtonPalette& colours() const { return mPalette; }
    void setBorderNormalColor(const QColor& color) { setColour(mPalette.borderNormalColor, color); }
    void setBorderHighlightColor(const QColor& color) { setColour(mPalette.borderHighlightColor, color); }
    void setBackgroundNormalColor(const QColor& color) { setColour(mPalette.backgroundNormalColor, color); }
    void setBackgroundHighlightColor(const QColor& color) { setColour(mPalette.backgroundHighlightColor, color); }
    void setImageNormalColor(const QColor& color) { setColour(mPalette.imageNormalColor, color); }
    void setTitleNormalColor(const QColor& color) { setColour(mPalette.titleNormalColor, color); }
    // A calibrated colour whose red is exactly 0 is ignored (the old one stays).
    void setTitleHighlightColor(const QColor& color, bool calibrated = false);

    QString title() const { return mOurTitle; }
    void setTitle(const QString& title);
    // `name` tells the "yt" image, shown in its own colours.
    void setImage(const QImage& image, const QString& name = {});
    void setImagePosition(HVImagePosition position);
    HVImagePosition imagePosition() const { return mImagePosition; }
    void setAlignment(Qt::Alignment alignment);

    // Moves and sizes the button, its width increased by the edge margin.
    void setFrame(const QRect& frame);
    // Showing and hiding a cloudy button turns its backdrop filters on and off.
    void setVisible(bool visible) override;
    double alphaValue() const { return mAlpha; }
    void setAlphaValue(double alpha);

    // Re-applies the colours of a state (every colour, title, state and enabled change does).
    void animateColorWithState(int state);
    const HalvoVidaButtonColors& currentColors() const { return mColors; }
    // The laid-out rectangles (none: not shown).
    std::optional<QRectF> imageRect() const { return mImageRect; }
    std::optional<QRectF> titleRect() const { return mTitleRect; }
    // The backdrop filters of a cloudy button and whether they are animating.
    double blurRadius() const { return mBlurRadius; }
    double exposure() const { return mExposure; }
    bool filtersAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setColour(QColor& field, const QColor& color);
    void setupTitleLayer();
    void setupImageLayer();
    HalvoVidaButtonLayoutInput layoutInput() const;
    QSizeF titleSize() const;
    void pointerInside(bool inside);
    void setFilters(double radius, double exposure);
    void animateFilters(bool in);
    void grabBackdrop();
    void paintBackdrop(QPainter& painter);
    void paintImage(QPainter& painter);

    HalvoVidaButtonPresses mPresses;
    HalvoVidaButtonPalette mPalette;
    HalvoVidaButtonColors mColors;
    bool mShowTitle = false;
    bool mCloudy = false;
    bool mInside = false;
    float mEdgeMargin = 0;
    double mCornerRadius = 0;
    double mBorderWidth = 0;
    double mSpacing = 11;
    double mAlpha = 1.0;
    QString mOurTitle;
    QImage mImage;
    QString mImageName;
    HVImagePosition mImagePosition = HVImagePosition::NoImage;
    Qt::Alignment mAlignment = Qt::AlignHCenter;
    std::optional<QRectF> mImageRect;
    std::optional<QRectF> mTitleRect;
    // Cloudy variant.
    bool mFiltersMade = false;
    double mBlurRadius = 0;
    double mExposure = 0;
    QImage mBackdrop;
    bool mGrabbing = false;
    QVariantAnimation* mFilterAnimation = nullptr;
};

}  // namespace hv
