// The main window's controls: the state model the window renders, the
// counter with its switch from a scheduled preview to live, and what a paste
// becomes.
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include "app/controller/ViewController.h"
#include "neighbours/AppComments.h"
#include "neighbours/AppDestinations.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"

namespace hv {

ButtonStateInput ViewController::buttonStateInput() {
    ButtonStateInput in;
    HVDestination* d = currentDestination();
    // One copy of the go-live state: the button never shows half of a change.
    const GoLiveState state = mGoLive.get();
    in.setup = mSetup;
    // Streaming can start once start-up is done and no end or welcome
    // message is on screen (the main button waits under it).
    in.canStart = mSetup && d != nullptr && !state.showingEndMessage && !showingWelcomeMessage();
    in.destLoggedIn = d && (!d->hasLogin() || d->loggedIn());
    in.loginProcessCompleted = d && d->loginProcessCompleted();
    in.hasLogin = d && d->hasLogin();
    in.loggingIn = state.mLoggingIn;
    in.showLoginButtonAfterFailure = showLoginButtonAfterFailure();
    in.showingEndMessage = state.showingEndMessage;
    in.showingWelcomeMessage = showingWelcomeMessage();
    in.readyToShowLoginButton = !d || d->readyToShowLoginButton();
    auto* relay = dynamic_cast<AppRelayDestination*>(d);
    in.hasMoreInfoURL = relay && !relay->moreInfoURL().empty();
    in.running = state.runningWith(liveEngine().isStreaming());
    in.recordOnly = recordOnly();
    in.usingStreamKey = usingStreamKey();
    in.isPreviewing = d && d->isPreviewing();
    in.doubleCheckedStop = state.mDoubleCheckedStop;
    in.stoppingFlag = state.mStopping;
    in.stopping = state.mStoppingNow || liveEngine().stopping();
    in.starting = state.mStarting;
    in.stopAfterWaitingForYouTube = state.stopAfterWaitingForYouTube;
    in.recordingPaused = liveEngine().recordingPaused();
    in.privateStream = d && d->privateStream();
    in.hasScheduling = d && d->hasScheduling();
    in.scheduledPicked = d && d->scheduledPicked();
    in.deleteable = d && d->deleteable();
    in.youTube = d && d == destination(DestinationKind::YouTube);
    in.switchboard = d && d == destination(DestinationKind::Switchboard);
    in.available = !d || d->available();
    in.destinationName = d ? d->destinationName() : "";
    in.accountName = d ? d->loginName() : "";
    in.aspectValue = services().aspectValue();
    in.maxEncoderWidth = services().maxEncoderWidth();
    in.maxEncoderHeight = services().maxEncoderHeight();
    return in;
}

void ViewController::setupButtonUI() {
    onMain([this] { setupButtonUI_(); });
}

void ViewController::setupButtonUI_() {
    const ButtonStateInput in = buttonStateInput();
    const ButtonStateModel model = computeButtonState(in);
    services().toolWindowsStreaming(model.toolWindowsStreaming);
    // The tool windows float while live when the user asks for it.
    setHUDWindowLevels(kFloatingWindowLevel);
    services().prefsStreaming(in.running);
    services().setSupportChatMuted(in.running);
    view().renderButtonState(model);
    if (in.running) setupCounterButton();
    setupCommentsForState(in.running);
}

// The destination's event streams and the comments window follow the broadcast.
void ViewController::setupCommentsForState(bool isRunning) {
    HVDestination* d = currentDestination();
    if (!d) return;
    if (isRunning && !d->isPreviewing()) d->startSSE();
    else if (!isRunning) d->stopSSE();
    if (AppCommentWindow* window = services().commentWindow()) {
        window->showHidePermissionsBox(false);
        window->isStreaming(isRunning);
        window->showHideCommentBox(d->canMakeComments(), isRunning && d->readyToMakeComments());
    }
}

void ViewController::setupCounterButton() {
    HVDestination* d = currentDestination();
    const bool previewing = d && d->isPreviewing();
    const long elapsed = long(liveEngine().timeElapsedDontStart());
    const bool isRunning = running();
    const bool endMessageDue = !previewing && !(elapsed <= 2 && d == destination(DestinationKind::Facebook));
    const bool wentLive = mGoLive.change([&](GoLiveState& s) {
        const bool live = isRunning && s.mWasPreviewing && !previewing;
        if (isRunning) s.shouldShowEndMessage = endMessageDue;
        s.mWasPreviewing = previewing;
        return live;
    });
    if (wentLive) switchedToLive();
    const bool paused = liveEngine().recordingPaused();
    // While previewing, the counter shows the elapsed time (the scheduled
    // start is the destination's to tell).
    view().setCounterTitle(counterPrefix(recordOnly(), paused, previewing), counterTimeText(elapsed));
}

// A scheduled broadcast has just left its preview: the platform broadcast
// goes live once, and the recording starts with it when wanted.
void ViewController::switchedToLive() {
    HalvoLog("And we're live!");
    HVDestination* d = currentDestination();
    if (d) d->saveBroadcastID();
    services().cancelControlsEnd();
    services().checkViewsAndComments();
    const GoLiveState state = mGoLive.get();
    if (!state.mStarting && !state.mStopping && !state.stopAfterWaitingForYouTube && d)
        services().transitionToVida(d->broadcastID().value_or(""));
    if (services().engineRecordIt()) services().startRecording();
    setupButtonUI();
}

ViewController::PasteKind ViewController::classifyPaste(const PasteContent& content) {
    if (!content.fileTypes.empty()) {
        for (const std::string& type : content.fileTypes)
            if (type == "public.jpeg" || type == "com.compuserve.gif" || type == "public.png")
                return PasteKind::ImageFile;
        return PasteKind::OtherFile;
    }
    if (content.hasImage) return PasteKind::Image;
    if (content.hasStyledText && content.styledTextHasFontRun) return PasteKind::StyledText;
    if (content.hasPlainText) return PasteKind::PlainText;
    return PasteKind::Nothing;
}

bool ViewController::fadeOutWhenFinishedAvailable() {
    HVDestination* d = currentDestination();
    return d && d->fadeOutDuration() > 0.01f;
}

ViewController::PasteContent ViewController::pasteContentOf(const QMimeData& data) {
    PasteContent content;
    QMimeDatabase types;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const QString name = types.mimeTypeForFile(url.toLocalFile()).name();
        content.fileTypes.push_back(name == "image/jpeg"  ? "public.jpeg"
                                    : name == "image/gif" ? "com.compuserve.gif"
                                    : name == "image/png" ? "public.png"
                                                          : name.toStdString());
    }
    content.hasImage = data.hasImage();
    // Styled text is taken as its plain text: the overlay editor sets the looks.
    content.hasPlainText = data.hasText() && !data.text().trimmed().isEmpty();
    return content;
}

void ViewController::pasteAsOverlay() {
    const QMimeData* data = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::clipboard()->mimeData()
                                : nullptr;
    if (!data) return;
    const PasteContent content = pasteContentOf(*data);
    switch (classifyPaste(content)) {
    case PasteKind::ImageFile:
        for (const QUrl& url : data->urls()) {
            const QString name = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
            if (url.isLocalFile() && (name == "image/jpeg" || name == "image/gif" || name == "image/png")) {
                HalvoLog("paste: the picture file as an overlay");
                addOverlay(url.toLocalFile().toStdString(), true, false);
                return;
            }
        }
        return;
    case PasteKind::Image: {
        const QImage picture = qvariant_cast<QImage>(data->imageData());
        if (picture.isNull()) return;
        HalvoLog("paste: the picture as an overlay");
        addOverlayImage(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        return;
    }
    case PasteKind::StyledText:
    case PasteKind::PlainText: {
        const std::string text = data->text().trimmed().toStdString();
        HalvoLog("paste: the text as an overlay");
        addTextOverlay(AttributedText::fromUtf8(text, setupFontAndColorAttrWithSize(48, false, false)),
                       getCurrentBackgroundColor(), false);
        return;
    }
    case PasteKind::OtherFile:
    case PasteKind::Nothing:
        HalvoLog("paste: nothing to paste as an overlay");
        return;
    }
}

// The stage shows and hides its controls as the pointer comes and goes itself
// (HVPlayerLayer's hover handling): nothing more to do here.
void ViewController::mouseIn() {}

void ViewController::mouseOut() {}

}  // namespace hv
