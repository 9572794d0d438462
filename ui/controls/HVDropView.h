#pragma once
// The drop targets of the studio's windows.
//
// HVDropView: a transparent drop target laid over a window's content. Over a
// list window ("Overlays", "Scenes", "Sound Effects") it imports dropped files
// into that list. While an accepted drag is over it, it draws a rounded blue
// outline.
//
// GradientView: the main window's drop zone over the program preview. Images
// become overlays at the drop point, movies movie overlays or the movie
// source, sounds sound effects (a single one also the scene's sound), scene
// bundles scenes, web links web-widget overlays, overlay and sound items
// dragged from the list windows placed overlays and scene sounds, a comment a
// promoted comment. It also shades the bottom of the preview.
//
// Files arrive as text/uri-list; list items and comments as the MIME types
// "HVOverlayNodesPBoardType", "HVSoundNodesPBoardType", "HVSceneNodesPBoardType"
// and "HVCommentPBoardType", whose UTF-8 text is the uuids joined by "," or the
// comment id. What a drop becomes is carried out through DropViewController.
// Main thread only.
#include <string>
#include <vector>

#include <QPointF>
#include <QWidget>

class QMimeData;
class QPainter;
class QTimer;

namespace hv {

class DropViewController;

inline constexpr const char* kHVCommentPBoardType = "HVCommentPBoardType";
inline constexpr const char* kHVOverlayNodesPBoardType = "HVOverlayNodesPBoardType";
inline constexpr const char* kHVSceneNodesPBoardType = "HVSceneNodesPBoardType";
inline constexpr const char* kHVSoundNodesPBoardType = "HVSoundNodesPBoardType";

// One drag as the drop targets read it.
struct HVDragInfo {
    bool hasFileNames = false;       // local files (file: URLs in text/uri-list)
    std::vector<std::string> files;  // their absolute paths, in order
    bool hasURLs = false;            // text/uri-list present
    std::vector<std::string> urls;   // every URL's text (files included)
    std::vector<std::string> types;  // the drag's MIME types
    std::string comment;             // "HVCommentPBoardType" text
    std::vector<std::string> overlayUUIDs, soundUUIDs;
    bool fromSelf = false;  // the drag started in this very view
    QPointF location;       // in the window's coordinates

    bool hasType(const std::string& type) const;
    static HVDragInfo fromMimeData(const QMimeData& data);
};

// The lower-case extension of a path, without its dot.
std::string lowerCaseExtension(const std::string& path);
// Text split at ",", empty pieces left out.
std::vector<std::string> splitUUIDs(const std::string& text);

class HVDropView : public QWidget {
public:
    explicit HVDropView(QWidget* parent = nullptr, DropViewController* controller = nullptr);
    ~HVDropView() override;

    bool dragging() const { return mDragging; }
    bool eraser() const { return mEraser; }

    // The rules, callable without a drag in flight.
    virtual bool canDrag(const HVDragInfo& info);
    bool performDragOperation(const HVDragInfo& info);

    // Clears the highlight when no new drag has entered meanwhile.
    void erase();

    static constexpr int kEraseDelayMs = 1;

protected:
    // Its own controller, else the app-wide one (none before the application sets it).
    DropViewController* controllerOrNull() const;
    DropViewController& controller() const;
    // The main drop zone overrides the file rules and the file drops.
    virtual bool canDragFiles(const std::vector<std::string>& files);
    virtual bool performFileDrop(const HVDragInfo& info);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Drawn over the view's children: the highlight (and the main zone's shade).
    virtual void paintOver(QPainter& painter);
    bool eventFilter(QObject* watched, QEvent* event) override;

    void importSceneBundles(const std::vector<std::string>& files);

private:
    HVDragInfo infoFor(const QDropEvent& event) const;
    bool performWithoutFiles(const HVDragInfo& info);
    void scheduleErase();

    DropViewController* mController;
    bool mDragging = false;
    bool mEraser = false;
    QTimer* mEraseTimer = nullptr;
    QWidget* mCover = nullptr;
};

class GradientView : public HVDropView {
public:
    explicit GradientView(QWidget* parent = nullptr, DropViewController* controller = nullptr);

    // The title field over the preview, whose height and visibility set the shade.
    void setTitleField(QWidget* titleField) { mTitleField = titleField; }
    // The shade's stops (location 0 at the top, alpha of black), for a view `height` high.
    struct Stop {
        double location, alpha;
    };
    static std::vector<Stop> gradientStops(int height, bool titleHidden, int titleHeight);

protected:
    bool canDragFiles(const std::vector<std::string>& files) override;
    bool performFileDrop(const HVDragInfo& info) override;
    void paintOver(QPainter& painter) override;

private:
    void dropMovies(const std::vector<std::string>& files);
    void dropSounds(const std::vector<std::string>& files);

    QWidget* mTitleField = nullptr;
};

}  // namespace hv
