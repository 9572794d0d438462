/*
 * Builds the menu bar's Source, Scenes, Camera, Movies and Audio menus and the two bubbles, and
 * sends what is picked to the controller, the services or the stage. The Scenes and Camera menus
 * and the scene pop-up are refilled when a model is pushed through a show method, which runs its
 * work through onMain; Movies and the microphone menus pull their models from the controller as
 * they open. Picks in the pushed menus pass through performLater to perform, which chooses the
 * command by the item's action text. The other menus have handlers of their own.
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioMenus.h"

#include <QAction>
#include <QEvent>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include "neighbours/AppStage.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioMenusApplication.h"
#include "foundation/HalvoLogger.h"
#include "platform/mainthread/MainThread.h"
#include "ui/controls/HVPopupButtonWidget.h"

namespace hv {

namespace {

// The small white padlock the scene pop-up shows while the scene is locked.
QImage whiteLock() {
    QImage image(12, 14, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.6));
    // Angles are in sixteenths of a degree, so 180 * 16 draws the upper half of the ellipse. It
    // ends at y 5.5 (1 plus half of 9), where the two lines take over down to 7, half a pixel into
    // the body that starts at 6.5.
    painter.drawArc(QRectF(2.5, 1, 7, 9), 0, 180 * 16);
    painter.drawLine(QPointF(2.5, 5.5), QPointF(2.5, 7));
    painter.drawLine(QPointF(9.5, 5.5), QPointF(9.5, 7));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(1, 6.5, 10, 7), 1.5, 1.5);
    return image;
}

}  // namespace

// Appends the model to a pop-up menu, going down into submenus by recursion. The menu is not
// emptied here: showScenePopup removes the old items first, or they would stay above the new ones.
void StudioMenus::fillHVMenu(HVMenu& menu, const MenuModel& model, const Picked& picked) {
    for (const MenuItem& entry : model) {
        if (entry.hiddenWhileOpen) continue;
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        HVMenuItem item;
        item.title = entry.title;
        item.tag = entry.tag;
        item.enabled = entry.pickable();
        item.action = entry.action;
        item.checked = entry.state == MenuItem::State::On;
        if (!entry.keyEquivalent.empty())
            item.keyEquivalent =
                StudioMenus::shortcutFor(entry.keyEquivalent, entry.modifiers).toString().toStdString();
        if (!entry.represented.empty()) item.representedObject = entry.represented;
        if (!entry.submenu.empty()) {
            item.submenu = std::make_shared<HVMenu>();
            fillHVMenu(*item.submenu, entry.submenu, picked);
        } else if (!entry.action.empty()) {
            // Captured by value, as the handler outlives the model it was made from. An item with
            // a submenu gets no handler for its own action.
            item.handler = [picked, entry](HVMenuItem&) { picked(entry); };
        }
        menu.addItem(std::move(item));
    }
}

StudioMenus::StudioMenus(ViewController& controller, ViewControllerServices& services, MainWindow& window)
    : mController(controller), mServices(services), mWindow(window) {
    QMenuBar* bar = window.menuBar();
    mSource = bar->addMenu("Source");
    mSource->setObjectName("sourceMenu");
    buildSourceMenu();
    mScenes = bar->addMenu("Scenes");
    mScenes->setObjectName("sceneMenu");
    mCamera = bar->addMenu("Camera");
    mCamera->setObjectName("cameraMen");
    mCamera->setWindowTitle("Camera");
    mMovies = bar->addMenu("Movies");
    mMovies->setObjectName("moviesMenu");
    mMovies->setWindowTitle("Movies");  // the pop-up's name among the desktop's windows
    QObject::connect(mMovies, &QMenu::aboutToShow, this, [this] { drawMoviesMenu(); });
    mAudio = bar->addMenu("Audio");
    mAudio->setObjectName("audioMenu");
    mMic = mAudio->addMenu("Microphone");
    mMic->setObjectName("micMen");
    mMic2 = mAudio->addMenu("Second Microphone");
    mMic2->setObjectName("Microphone");
    mSpeakers = mAudio->addMenu("Speakers");
    mSpeakers->setObjectName("Speakers");
    for (QMenu* menu : {mAudio, mMic, mMic2, mSpeakers})
        menu->setWindowTitle(menu->title());  // the pop-up's name among the desktop's windows
    // The microphone menus are filled when their parent opens, so they have their items before one
    // of them can be opened.
    QObject::connect(mAudio, &QMenu::aboutToShow, this, [this] { drawMicrophoneMenus(); });
    // A first fill now, so that the movie items and their shortcuts exist before the menu is first
    // opened. It calls the controller, which must be ready to give its movies menu by then.
    drawMoviesMenu();

    // The scene pop-up in its bubble at the preview's top right corner.
    mSceneBubble = new QWidget(&window);
    mSceneBubble->setObjectName("sceneBubble");
    mSceneBubble->setStyleSheet("#sceneBubble { background: rgba(40, 40, 40, 200); border-radius: 6px; }");
    auto* bubble = new QHBoxLayout(mSceneBubble);
    bubble->setContentsMargins(8, 2, 8, 2);
    mScenePopup = new HVPopupButtonWidget(mSceneBubble);
    mScenePopup->setObjectName("scenePopup");
    mScenePopup->awakeFromNib();
    mScenePopup->setDontUpdateState(true);
    // The open menu is kept so that showScenePopup can close it before changing the items.
    mScenePopup->setAction(
        [this](HVPopupButtonWidget* sender) { mShownPopup = sender->popUpMenu(sender->mapToGlobal(QPoint(-13, -5))); });
    bubble->addWidget(mScenePopup);
    buildSceneSoundBubble();
    // The bubbles sit in no layout of the window, so its resizes and shows have to be watched to
    // keep them in the corner.
    window.installEventFilter(this);
    placeSceneBubble();
}

bool StudioMenus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &mWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) placeSceneBubble();
    return QObject::eventFilter(watched, event);
}

// Keeps both bubbles 8 pixels from the right edge. Sizes are adjusted first because the positions
// come from them: in a window 1000 wide with a menu bar 24 high, a scene bubble 120 wide goes to x
// 872, y 32.
void StudioMenus::placeSceneBubble() {
    mSceneBubble->adjustSize();
    const int top = mWindow.menuBar() ? mWindow.menuBar()->height() : 0;
    mSceneBubble->move(mWindow.width() - mSceneBubble->width() - 8, top + 8);
    mSceneBubble->raise();
    if (mSoundBubble) {
        mSoundBubble->adjustSize();
        // QRect::bottom is the last row inside the bubble, so adding 6 leaves 5 free rows: with y
        // 32 and height 30 it is 61, and the sound bubble starts at 67.
        mSoundBubble->move(mWindow.width() - mSoundBubble->width() - 8, mSceneBubble->geometry().bottom() + 6);
        mSoundBubble->raise();
    }
}

// The hidden shortcuts have no parent, so they are deleted here. The window must still exist, as
// they are taken off it first.
StudioMenus::~StudioMenus() { clearHiddenShortcuts(); }

void StudioMenus::onMain(std::function<void()> work) { mainthread::runOrPost(this, std::move(work)); }

// Builds the sequence from text in Qt's notation. "n" with kMenuCommand and kMenuOption gives
// Ctrl+Alt+N; "N" with kMenuCommand gives Ctrl+Shift+N, and kMenuShift on top changes nothing,
// since Shift is added once. An empty key means no shortcut.
QKeySequence StudioMenus::shortcutFor(const std::string& key, unsigned modifiers) {
    if (key.empty()) return {};
    QString text;
    if (modifiers & kMenuCommand) text += "Ctrl+";
    if (modifiers & kMenuOption) text += "Alt+";
    // A capital letter stands for the letter with Shift.
    const bool capital = key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z';
    if ((modifiers & kMenuShift) || capital) text += "Shift+";
    if (key == " ")
        text += "Space";
    else if (key == "\\")
        text += "\\";
    else
        text += capital ? QString(QChar(key[0])) : QString::fromStdString(key).toUpper();
    return QKeySequence(text);
}

// Refills a menu from the model, submenus included. Entries hidden while the menu is open get no
// row and go to the hidden callback, if given, which showCameraMenu uses to keep their keys
// working.
void StudioMenus::fill(QMenu& menu, const MenuModel& model, const Picked& picked,
                       const std::function<void(const MenuItem&)>& hidden) {
    // This deletes the menu's old actions, which is why a pick that leads to a refill has to go
    // through performLater.
    menu.clear();
    for (const MenuItem& entry : model) {
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        if (entry.hiddenWhileOpen) {
            if (hidden) hidden(entry);
            continue;
        }
        if (!entry.submenu.empty()) {
            QMenu* sub = menu.addMenu(QString::fromStdString(entry.title));
            fill(*sub, entry.submenu, picked, hidden);
            // A mode submenu's device item is itself a choice: its submenu holds it.
            sub->menuAction()->setCheckable(entry.state != MenuItem::State::Off);
            sub->menuAction()->setChecked(entry.state != MenuItem::State::Off);
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(entry.title));
        action->setEnabled(entry.pickable());
        action->setData(QString::fromStdString(entry.represented));
        // Rows that are off stay uncheckable, so a click has no tick to flip. Qt flips a checkable
        // row before triggered arrives, and the handler below sets it back.
        if (entry.state != MenuItem::State::Off) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (!entry.keyEquivalent.empty()) action->setShortcut(shortcutFor(entry.keyEquivalent, entry.modifiers));
        if (entry.action.empty()) continue;
        QObject::connect(action, &QAction::triggered, &menu, [picked, entry, action] {
            // The tick shows the model, not the click: a refused choice leaves it as it was.
            action->setChecked(entry.state != MenuItem::State::Off);
            picked(entry);
        });
    }
}

// The item is copied into the call, since the menu item that held it may be deleted by then. With
// this object as context, a call still queued when it is destroyed is dropped.
void StudioMenus::performLater(const MenuItem& item) {
    // After the menu's own handling of the click: the choice redraws the very
    // menu (and drops the item) that is still delivering it.
    QMetaObject::invokeMethod(
        this, [this, item] { perform(item); }, Qt::QueuedConnection);
}

// Matches the action text exactly, so a new action in a pushed model needs a branch here; without
// one it is logged and nothing else happens. Stage commands do nothing while there is no stage.
void StudioMenus::perform(const MenuItem& item) {
    const std::string& a = item.action;
    HalvoLog("menu: %s %s", a.c_str(), item.title.c_str());
    AppPlayerLayer* stage = mServices.stage();
    if (a == "scenePicked:") {
        mController.scenePicked(item.represented);
    } else if (a == "prevScene:") {
        mController.prevScene();
    } else if (a == "nextScene:") {
        mController.nextScene();
    } else if (a == "unlockButtonClicked:") {
        mController.unlockButtonClicked();
    } else if (a == "justShowScenesWindow:" || a == "showScenes:") {
        mServices.showScenes();
    } else if (a == "newScene:") {
        mServices.newScene();
    } else if (a == "duplicateScene:") {
        mServices.duplicateScene();
    } else if (a == "cameraPicked:") {
        mController.cameraPicked(item.represented);
    } else if (a == "manualModePicked:") {
        mController.manualModePicked({item.represented, item.mode.value_or(0)});
    } else if (a == "cameraSwitcherPicked:") {
        mController.cameraSwitcherPicked(item.represented);
    } else if (a == "enableBuiltin:") {
        mController.enableBuiltin();
    } else if (a == "_getVXHint") {
        mController._getVXHint();
    } else if (a == "camOptionsSelectAllPicked:") {
        if (stage) stage->camOptionsSelectAllPicked();
    } else if (a == "camOptionsSwapPicked:") {
        if (stage) stage->camOptionsSwapPicked();
    } else {
        HalvoLog("menu: no command named %s", a.c_str());
    }
}

// ---- Source ----

void StudioMenus::buildSourceMenu() {
    mCam = mSource->addAction("Camera");
    mScreen = mSource->addAction("Share Screen");
    mBlank = mSource->addAction("Blank");
    mSource->addSeparator();
    mPlayVideo = mSource->addAction("Play Video...");
    for (QAction* a : {mCam, mScreen, mBlank}) a->setCheckable(true);
    // The ticks show the source on air (also before the first change has
    // ticked them), not the click: a change ticks its item when it is done.
    auto tickSource = [this] {
        // -1 ticks Blank, 0 Camera and 1 Share Screen; another value, such as 2, leaves all three
        // unticked.
        const int source = mController.currentSource();
        mBlank->setChecked(source == -1);
        mCam->setChecked(source == 0);
        mScreen->setChecked(source == 1);
    };
    // The click has already flipped the tick when triggered arrives, so the ticks go back to the
    // current source before the change is asked for. If the change does not happen, they still
    // show what is on air.
    QObject::connect(mCam, &QAction::triggered, this, [this, tickSource] {
        tickSource();
        mController.camPicked(true);
    });
    QObject::connect(mScreen, &QAction::triggered, this, [this, tickSource] {
        tickSource();
        mController.screenPicked(false);
    });
    QObject::connect(mBlank, &QAction::triggered, this, [this, tickSource] {
        tickSource();
        mController.blankPicked();
    });
    QObject::connect(mPlayVideo, &QAction::triggered, this, [this] { mController.playVideoPicked(); });
    QObject::connect(mSource, &QMenu::aboutToShow, this, tickSource);
}

// setChecked does not emit triggered, so setting the ticks here does not ask the controller for
// another change of source.
void StudioMenus::showSourceControls(const SourceControls& controls) {
    onMain([this, controls] {
        mBlank->setChecked(controls.blankTicked);
        mCam->setChecked(controls.cameraTicked);
        mScreen->setChecked(controls.screenTicked);
    });
}

// ---- Scenes ----

void StudioMenus::showSceneMenu(const MenuModel& menu) {
    onMain([this, menu] {
        fill(*mScenes, menu, [this](const MenuItem& item) { performLater(item); });
        // fill has emptied the menu, so the transition menu is added again after each refill.
        StudioApplicationMenus::addTransitionMenu(*mScenes, mController);
    });
}

void StudioMenus::showScenePopup(const MenuModel& popup, const MenuModel& controlMenu, bool locked) {
    onMain([this, popup, controlMenu, locked] {
        // An open pop-up shows the old items: it goes before they do.
        if (mShownPopup) mShownPopup->close();
        HVMenu& menu = mScenePopup->themenu();
        menu.removeAllItems();
        fillHVMenu(menu, popup, [this](const MenuItem& item) { performLater(item); });
        mScenePopup->selectItemWithTag(1);
        mScenePopup->setImage(locked ? whiteLock() : QImage());
        mScenePopup->updateState();
        mScenePopup->updateGeometry();
        // A new title or the lock can change the bubble's width, so it is placed again to keep its
        // distance from the right edge.
        placeSceneBubble();
        mControlSceneMenu = controlMenu;
    });
}

// ---- Camera ----

void StudioMenus::clearHiddenShortcuts() {
    // The list is emptied after the deletions, so that the next call, from a new camera menu or
    // the destructor, meets no deleted pointers.
    for (QAction* action : mHiddenShortcuts) {
        mWindow.removeAction(action);
        delete action;
    }
    mHiddenShortcuts.clear();
}

void StudioMenus::showCameraMenu(const MenuModel& menu) {
    onMain([this, menu] {
        // Done before the fill, which adds the new ones: two window actions with the same key
        // would be ambiguous to Qt and neither would be triggered.
        clearHiddenShortcuts();
        auto picked = [this](const MenuItem& item) { performLater(item); };
        fill(*mCamera, menu, picked, [this, picked](const MenuItem& item) {
            if (item.action.empty() || item.keyEquivalent.empty()) return;
            auto* shortcut = new QAction(QString::fromStdString(item.title));
            shortcut->setShortcut(shortcutFor(item.keyEquivalent, item.modifiers));
            shortcut->setShortcutContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QAction::triggered, this, [picked, item] { picked(item); });
            // Adding the action to the window rather than the menu lets the key work although the
            // entry has no row. The list below owns the action until clearHiddenShortcuts.
            mWindow.addAction(shortcut);
            mHiddenShortcuts.push_back(shortcut);
        });
    });
}

// No title hides the bubble and clears the pop-up's tooltip; a title, even an empty one, shows it.
// Placing comes last because the bubble's size follows the text.
void StudioMenus::showSceneSound(const std::optional<std::string>& title) {
    onMain([this, title] {
        if (mScenePopup) mScenePopup->setToolTip(title ? QString::fromStdString("Scene sound: " + *title) : QString());
        if (!mSoundBubble) return;
        mSoundTitle->setText(title ? QString::fromStdString(*title) : QString());
        mSoundBubble->setVisible(title.has_value());
        placeSceneBubble();
    });
}

// The scene-sound bubble under the scene pop-up: the note shows the sound in
// the sounds window, the title names it, the cross takes it off the scene.
void StudioMenus::buildSceneSoundBubble() {
    mSoundBubble = new QWidget(&mWindow);
    // The style sheet selects the bubble by this name, so a rename has to be made in both or the
    // background is lost.
    mSoundBubble->setObjectName("sceneSoundBubble");
    mSoundBubble->setStyleSheet("#sceneSoundBubble { background: rgba(40, 40, 40, 200); border-radius: 6px; }"
                                "QLabel, QToolButton { color: white; background: transparent; border: none; }");
    auto* row = new QHBoxLayout(mSoundBubble);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto* note = new QToolButton(mSoundBubble);
    note->setObjectName("sceneSoundNoteIcon");
    note->setText(QString::fromUtf8("\u266A"));
    note->setToolTip("Show the sound in the sounds window");
    connect(note, &QToolButton::clicked, this, [this] { mController.sceneSoundNoteIcon(); });
    mSoundTitle = new QLabel(mSoundBubble);
    mSoundTitle->setObjectName("sceneSoundTitle");
    auto* remove = new QToolButton(mSoundBubble);
    remove->setObjectName("sceneSoundX");
    remove->setText(QString::fromUtf8("\u2715"));
    remove->setToolTip("Remove the scene sound");
    connect(remove, &QToolButton::clicked, this, [this] { mController.sceneSoundX(); });
    row->addWidget(note);
    row->addWidget(mSoundTitle);
    row->addWidget(remove);
    mSoundBubble->hide();
}

// ---- Movies ----

void StudioMenus::drawMoviesMenu() {
    mController.setupMediaRecentMenu();
    mMovies->clear();
    for (const MenuItem& item : mController.moviesMenu()) {
        if (item.separator) {
            mMovies->addSeparator();
            continue;
        }
        QAction* action = mMovies->addAction(QString::fromStdString(item.title));
        // An item without an action is greyed whatever its enabled flag says, and is not connected
        // below.
        action->setEnabled(item.enabled && !item.action.empty());
        action->setCheckable(item.ticked());
        action->setChecked(item.ticked());
        if (!item.keyEquivalent.empty()) action->setShortcut(shortcutFor(item.keyEquivalent, item.modifiers));
        if (item.action.empty()) continue;
        // An empty represented value is handed on as no value. playPause needs a stage; without
        // one, or with another action text, the click does nothing.
        QObject::connect(action, &QAction::triggered, this, [this, item] {
            if (item.action == "playVideoPicked:")
                mController.playVideoPicked();
            else if (item.action == "resumeMoviePicked:")
                mController.resumeMoviePicked();
            else if (item.action == "recentMoviePicked:")
                mController.recentMoviePicked(item.represented.empty() ? std::nullopt
                                                                       : std::optional<std::string>(item.represented));
            else if (item.action == "playPause" && mServices.stage())
                mServices.stage()->playPause();
        });
    }
}

// ---- Microphones and the second microphone's playthrough ----

void StudioMenus::drawAudioMenu(QMenu& menu, const AudioMenu& model, AudioMenuKind kind) {
    menu.clear();
    for (const MenuItem& item : model) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        if (item.action == kMuteMicAction) {
            // Bound to the controller's muteMic.
            action->setCheckable(true);
            action->setChecked(mController.muteMic());
            action->setShortcut(shortcutFor(item.keyEquivalent, item.modifiers));
            // The item is checkable, so on is the state after the click: from unmuted it is true,
            // which mutes the microphone.
            QObject::connect(action, &QAction::triggered, this, [this](bool on) {
                mController.setMuteMic(on);
                if (AppPlayerLayer* stage = mServices.stage()) stage->hideMuteNote();
            });
            continue;
        }
        action->setCheckable(item.ticked());
        action->setChecked(item.ticked());
        if (item.action != kMuxMicPickedAction && !item.represented.empty())
            action->setData(QString::fromStdString(item.represented));
        if (!item.enabled) continue;
        QObject::connect(action, &QAction::triggered, this, [this, item, kind] {
            // The three audio menus share this handler and kind decides where a pick goes. A
            // speaker without a represented value is ignored; both microphone menus call
            // micPicked, which gets the kind to tell them apart.
            if (kind == AudioMenuKind::Speakers) {
                if (!item.represented.empty()) mController.mic2AudioOutputPicked(item.represented);
                return;
            }
            mController.micPicked(item, kind);
        });
    }
}

// The three models are fetched again at each opening of Audio, so items and ticks are those of
// that moment.
void StudioMenus::drawMicrophoneMenus() {
    drawAudioMenu(*mMic, mController.micMenu(), AudioMenuKind::Mic);
    drawAudioMenu(*mMic2, mController.micMenu2(), AudioMenuKind::Mic2);
    drawAudioMenu(*mSpeakers, mController.speakersMenu(), AudioMenuKind::Speakers);
}

}  // namespace hv
