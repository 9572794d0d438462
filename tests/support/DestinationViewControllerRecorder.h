#pragma once
// A recording stand-in for the main window controller and the comments window,
// for tests of the destinations and their sheets. Every call is appended to
// recordedCalls() as one line ("setupButtonUI", "generalErrorHappened Title|Details");
// the account preferences live in a dictionary; the current destination and
// the answers of the query operations are fields a test sets.
//
// Header only: the shared test-support library stays free of Qt.
#include <algorithm>

#include <QImage>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/destination/CommentWindow.h"
#include "engine/destination/DestinationViewController.h"
#include "platform/foundation/Value.h"

namespace hv::test {

class DestinationViewControllerRecorder : public DestinationViewController {
public:
    // What the query operations answer.
    const HVDestination* currentDestination = nullptr;
    bool usingStreamKeyAnswer = false;
    bool recordOnlyAnswer = false;
    bool hasBeenActiveAnswer = true;
    QWidget* mainWindowAnswer = nullptr;
    bool recordEnabledAnswer = false;
    // The token-exchange hosts and the fallback flag.
    std::string primaryHost, secondaryHost;
    bool fallback = false;
    // No account known: the preferences answer null and ignore writes.
    bool accountKnown = true;
    Value accountPrefs = Value::object();

    QImage commentImage;  // the bubble's last picture

    // The destinations call the controller from their network threads too:
    // the calls are only read, added and forgotten under their lock.

    bool called(const std::string& call) const {
        std::lock_guard<std::mutex> hold(mCallsLock);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    size_t count(const std::string& call) const {
        std::lock_guard<std::mutex> hold(mCallsLock);
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    std::vector<std::string> recordedCalls() const {
        std::lock_guard<std::mutex> hold(mCallsLock);
        return calls;
    }
    // The last `n` calls (all of them when there are fewer), oldest first.
    std::vector<std::string> lastCalls(size_t n) const {
        std::lock_guard<std::mutex> hold(mCallsLock);
        return {calls.end() - std::ptrdiff_t(std::min(n, calls.size())), calls.end()};
    }
    size_t countStartingWith(const std::string& prefix) const {
        std::lock_guard<std::mutex> hold(mCallsLock);
        return size_t(std::count_if(calls.begin(), calls.end(),
                                    [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }
    void forgetCalls() {
        std::lock_guard<std::mutex> hold(mCallsLock);
        calls.clear();
    }
    // A call the test notes in the same list (a hook's, the sign-in's welcome).
    void record(std::string line) { addCall(std::move(line)); }

    bool isCurrentDestination(const HVDestination* destination) const override {
        return destination == currentDestination;
    }
    bool usingStreamKey() const override { return usingStreamKeyAnswer; }
    bool recordOnly() const override { return recordOnlyAnswer; }

    Value accountPrefForKey(const std::string& key) const override {
        if (!accountKnown || key.empty()) return nullptr;
        auto it = accountPrefs.find(key);
        return it == accountPrefs.end() ? Value(nullptr) : *it;
    }
    void setAccountPref(const Value& value, const std::string& key) override {
        if (!accountKnown || key.empty()) return;
        if (value.is_null())
            accountPrefs.erase(key);
        else
            accountPrefs[key] = value;
    }

    void resetDescriptionField() override { addCall("resetDescriptionField"); }
    void setupButtonUI() override { addCall("setupButtonUI"); }
    void updateDestinationPopup() override { addCall("updateDestinationPopup"); }
    void setupButtonUI_() override { addCall("setupButtonUI_"); }
    void setDescription(const std::string& text) override { addCall("setDescription " + text); }
    void setReactionString(const std::optional<std::string>& reactions) override {
        addCall(reactions ? "setReactionString " + *reactions : "setReactionString none");
    }
    void clearSRT() override { addCall("clearSRT"); }
    void addCommentToSRT(const Value& record) override { addCall("addCommentToSRT " + record.dump()); }
    void setMovieStartTime(const std::optional<std::chrono::system_clock::time_point>&) override {
        addCall("setMovieStartTime");
    }
    void newSchedulePicked() override { addCall("newSchedulePicked"); }
    void setComment(const std::string& label) override { addCall("setComment " + label); }
    void setCommentTheText(const std::string& text) override { addCall("setCommentTheText " + text); }
    void setCommentTheImage(const QImage& image) override {
        addCall("setCommentTheImage");
        std::lock_guard<std::mutex> hold(mCallsLock);
        commentImage = image;
    }
    void commitComment() override { addCall("commitComment"); }
    bool recordEnabled() override { return recordEnabledAnswer; }
    void showJoinMessage(const std::string& text, image::Color) override { addCall("showJoinMessage " + text); }
    std::string halvoDomain() const override { return fallback ? secondaryHost : primaryHost; }
    bool fallbackDomain() const override { return fallback; }
    void setFallbackDomain(bool on) override {
        addCall(on ? "setFallbackDomain yes" : "setFallbackDomain no");
        fallback = on;
    }
    void generalErrorHappened(const std::string& title, const std::string& details) override {
        addCall("generalErrorHappened " + title + "|" + details);
    }
    void retryErrorMessage(const std::vector<std::string>& titleAndDetails) override {
        std::string line = "retryErrorMessage";
        for (size_t i = 0; i < titleAndDetails.size(); ++i) line += (i ? "|" : " ") + titleAndDetails[i];
        addCall(line);
    }
    void stop() override { addCall("stop"); }
    void loginDoneOrAborted() override { addCall("loginDoneOrAborted"); }
    void resetDestination() override { addCall("resetDestination"); }
    void setToUseStreamKey() override { addCall("setToUseStreamKey"); }
    void destinationChanged() override { addCall("destinationChanged"); }
    QWidget* mainWindow() const override { return mainWindowAnswer; }
    bool hasBeenActive() const override { return hasBeenActiveAnswer; }
    void hideWebViewWithError(int code) override { addCall("hideWebViewWithError " + std::to_string(code)); }

private:
    void addCall(std::string line) {
        std::lock_guard<std::mutex> hold(mCallsLock);
        calls.push_back(std::move(line));
    }
    std::vector<std::string> calls;
    mutable std::mutex mCallsLock;
};

// The comments window's side, installed as the shared one while it lives.
class CommentWindowRecorder : public CommentWindow {
public:
    CommentWindowRecorder() { CommentWindow::setShared(this); }
    ~CommentWindowRecorder() override {
        if (CommentWindow::shared() == this) CommentWindow::setShared(nullptr);
    }
    CommentWindowRecorder(const CommentWindowRecorder&) = delete;
    CommentWindowRecorder& operator=(const CommentWindowRecorder&) = delete;

    std::vector<std::string> calls;

    void updateReactions(const std::optional<std::string>& reactions) override {
        addCall(reactions ? "updateReactions " + *reactions : "updateReactions none");
    }
    void setComments(const Value& comments, const std::vector<std::string>& order) override {
        addCall("setComments " + comments.dump() + " " + std::to_string(order.size()));
    }
    void scrollToEnd() override { addCall("scrollToEnd"); }

private:
    void addCall(std::string line) {
        std::lock_guard<std::mutex> hold(mCallsLock);
        calls.push_back(std::move(line));
    }
    mutable std::mutex mCallsLock;
};

}  // namespace hv::test
