#pragma once
// The Stream Deck plug-in's buttons: what each of the 17 actions does on key
// down and key up, the titles and settings written back to the host, the
// buttons that appear before the studio is found (replayed in order once it
// is), the 1.5 s poll of the studio's state and the pictures of the keys.
//
// Everything runs on the Qt main thread. Commands never block it: a handler
// that needs a reply continues in the reply's call, so one key's commands keep
// their order while other events go on being handled.
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "plugins/streamdeck/HVRemoteControllerReceiver.h"
#include "plugins/streamdeck/StreamDeckActions.h"
#include "plugins/streamdeck/StreamDeckConnection.h"

namespace hv::streamdeck {

class MyStreamDeckPlugin : public QObject {
public:
    struct Options {
        std::filesystem::path pictureFolder;  // the plug-in's own folder
        int pollIntervalMs = 1500;
        // Makes the remote-control client on the first appearance; its
        // argument is the delegate's `resolved`.
        std::function<std::unique_ptr<RemoteCommands>(std::function<void()> resolved)> makeRemote;
    };
    MyStreamDeckPlugin(Options options, StreamDeckOutput& output);

    // One event of the host, by its name.
    void handle(const StreamDeckEvent& event);

    void keyDownForAction(const std::string& action, const std::string& context, const Value& payload,
                          const std::string& device);
    void keyUpForAction(const std::string& action, const std::string& context, const Value& payload,
                        const std::string& device);
    void willAppearForAction(const std::string& action, const std::string& context, const Value& payload,
                             const std::string& device);
    void willDisappearForAction(const std::string& action, const std::string& context, const Value& payload,
                                const std::string& device);
    void didReceiveSettingsForAction(const std::string& action, const std::string& context, const Value& payload,
                                     const std::string& device);
    void propertyInspectorDidAppearForAction(const std::string& action, const std::string& context,
                                             const Value& payload, const std::string& device);
    void messageFromPIAction(const std::string& action, const std::string& context, const Value& payload,
                             const std::string& device);
    void deviceDidDisconnect(const std::string& device);
    void applicationDidLaunch(const Value& payload);
    void applicationDidTerminate(const Value& payload);
    // The remote-control client found the studio.
    void resolved();

    // One poll of the studio's state (12.102).
    void updateImages();
    void updateImageForUUID(const std::string& uuid, const std::string& context, const std::string& action);

    static std::string contextKeyWithAction(const std::string& action, const Value& payload, const std::string& device);

    // What tests look at.
    const std::map<std::string, std::string>& knownContexts() const { return mKnownContexts; }
    bool polling() const { return mRefreshTimer != nullptr; }
    RemoteCommands* remoteController() const { return mRemote.get(); }

private:
    struct LaterAction {
        std::string action, context, device;
        Value payload;
    };
    using Done = std::function<void()>;

    void setupIfNeeded();
    void makeRequest(const std::string& command, RemoteCommands::Reply reply = {});
    void setPrefsWithDict(const Value& settings, const std::string& context, const std::string& action,
                          const Value& payload, const std::string& device, Done done = {});
    void finishPrefs(Value settings, std::optional<std::string> uuid, std::optional<std::string> title,
                     const std::string& context, const std::string& action, const Value& payload,
                     const std::string& device);
    void playMovie(const std::string& uuid);
    void performLaterActions();
    std::vector<std::string> contextKeysWithAction(Action action) const;
    void showTitle(const std::string& title, const std::string& context);
    void showPolled(const Value& info);
    void showLabelPicture(Action action, const std::optional<std::string>& label);

    Options mOptions;
    StreamDeckOutput& mOutput;
    std::unique_ptr<RemoteCommands> mRemote;
    bool mSetUp = false;
    std::map<std::string, std::string> mKnownContexts;  // context key → the host's context
    std::map<std::string, bool> mMutes;
    std::map<std::string, std::string> mViewerCounts;
    std::map<std::string, std::string> mButtonTitles;
    std::mutex mLaterActionsLock;
    std::vector<LaterAction> mLaterActions;
    std::string mCurrentVideo, mLastMode;
    std::optional<std::string> mCurrentScene;
    std::unique_ptr<QTimer> mRefreshTimer;
    bool mPollInFlight = false, mPollAgain = false;
    // Counts the commands that change the studio's state: a poll whose
    // question went out before the latest one may answer with the state
    // before it, and is asked again instead of shown.
    unsigned mStateChanges = 0;
};

}  // namespace hv::streamdeck
