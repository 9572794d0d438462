// AudioSystem, AudioCaptureStream and AudioPlaybackStream on libpulse's threaded
// main loop.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio/AudioDevices.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::audio {

namespace {

// Locks the main loop for a scope; does nothing on the loop's own thread, where
// the lock is already held.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : mLoop(loop) {
        if (mLoop && !pa_threaded_mainloop_in_thread(mLoop)) {
            pa_threaded_mainloop_lock(mLoop);
            mLocked = true;
        }
    }
    ~LoopLock() {
        if (mLocked) pa_threaded_mainloop_unlock(mLoop);
    }

private:
    pa_threaded_mainloop* mLoop;
    // Records what the constructor did, so that the destructor releases the lock just when this
    // object took it.
    bool mLocked = false;
};

}  // namespace

// Holds the one server connection behind AudioSystem. A calling thread takes `mutex` first and the
// loop lock second, and keeps `mutex` while it waits for an answer, so that no other caller can
// replace `context` meanwhile. Device ids and listeners have mutexes of their own because the loop
// thread's callbacks use them during such a wait.
struct AudioSystem::Impl {
    std::mutex mutex;  // guards the fields below except those the loop thread owns
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::chrono::steady_clock::time_point lastAttempt{};
    // Needed beside lastAttempt, whose initial zero could lie less than a second before the first
    // call on a clock that starts at boot.
    bool everTried = false;

    std::map<std::string, AudioDeviceID> ids;
    // Starts at 1 because 0 means "no device" in deviceIDForUID and uidForDeviceID.
    AudioDeviceID nextID = 1;
    // Counts the operations that waitFor is given, not those started and left to run, such as the
    // subscription. It is atomic because serverRoundTrips reads it without `mutex`.
    std::atomic<std::uint64_t> roundTrips{0};

    std::mutex listenerMutex;
    std::map<ListenerToken, Listener> listeners;
    ListenerToken nextToken = 1;

    // Gives a uid the same id for the life of the process: entries are not erased when a device
    // goes, so one that is unplugged and comes back keeps its number. If "a" and then "b" are seen
    // first, they get 1 and 2, and a later "a" gets 1 again.
    AudioDeviceID idFor(const std::string& uid) {
        std::lock_guard<std::mutex> lock(idMutex);
        auto it = ids.find(uid);
        if (it != ids.end()) return it->second;
        ids[uid] = nextID;
        return nextID++;
    }
    std::mutex idMutex;

    static void contextState(pa_context*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Wakes ensureConnected, which waits for the context to become ready, and also waitFor:
        // when a connection fails, libpulse cancels its pending operations, and the waiter has to
        // look at their state again.
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // Server index → name of the devices seen, so a removal can name its device
    // (loop thread only).
    std::map<uint32_t, std::string> sourceNames, sinkNames;

    struct InfoRequest {
        Impl* self;
        AudioDeviceEvent event;
    };
    // Names the source or sink an event was about, then tells the listeners.
    template <typename Info, bool kIsInput>
    static void eventInfo(pa_context*, const Info* info, int eol, void* userdata) {
        auto* req = static_cast<InfoRequest*>(userdata);
        // libpulse calls back once per entry with eol at 0, then once more with a nonzero eol for
        // the end or for an error. The request has to outlive the entry call, so it is freed here.
        // A device that vanished before the query gives only the error call, and the listeners
        // hear nothing.
        if (eol) {
            delete req;
            return;
        }
        if (!info || !info->name) return;
        (kIsInput ? req->self->sourceNames : req->self->sinkNames)[info->index] = info->name;
        req->self->notify(req->event, kIsInput, info->name);
    }

    // Runs on the loop thread, so it must not wait for an answer. For a new or changed device it
    // starts a query and leaves the notification to eventInfo; removals and changes of the
    // defaults are announced at once.
    static void subscription(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // No device is named here: the `false` and the empty string are fillers, and a
            // listener has to ask for the defaults itself, from another thread.
            self->notify(AudioDeviceEvent::DefaultsChanged, false, "");
            return;
        }
        const bool isInput = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        if (!isInput && facility != PA_SUBSCRIPTION_EVENT_SINK) return;
        auto& names = isInput ? self->sourceNames : self->sinkNames;
        // The server can no longer be asked about a removed device, so its name comes from the
        // index map. The uid is empty if that index was not seen before. The entry is erased
        // because it no longer stands for a device.
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            auto it = names.find(index);
            const std::string uid = it == names.end() ? std::string() : it->second;
            if (it != names.end()) names.erase(it);
            self->notify(AudioDeviceEvent::Removed, isInput, uid);
            return;
        }
        auto* req = new InfoRequest{
            self, type == PA_SUBSCRIPTION_EVENT_NEW ? AudioDeviceEvent::Added : AudioDeviceEvent::Changed};
        pa_operation* op =
            isInput ? pa_context_get_source_info_by_index(c, index, &Impl::eventInfo<pa_source_info, true>, req)
                    : pa_context_get_sink_info_by_index(c, index, &Impl::eventInfo<pa_sink_info, false>, req);
        // Dropping the reference does not cancel the query; it goes on and ends in eventInfo.
        // Without an operation no callback will come, so the request is freed here instead.
        if (op)
            pa_operation_unref(op);
        else
            delete req;
    }

    void notify(AudioDeviceEvent event, bool isInput, const std::string& what) {
        // Listeners are called from a copy, with listenerMutex released, so that one of them can
        // call removeListener without locking the same mutex twice and without disturbing the
        // iteration.
        std::vector<Listener> copy;
        {
            std::lock_guard<std::mutex> lock(listenerMutex);
            for (auto& [token, l] : listeners) copy.push_back(l);
        }
        for (auto& l : copy) l(event, isInput, what);
    }

    // Needs the loop lock. Does nothing without a context, so the failure paths and the destructor
    // can call it in either state.
    void disconnectLocked() {
        if (context) {
            // The callbacks go first, because disconnecting changes the state and would otherwise
            // call back into this object about a context that is being dropped.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    // Called with `mutex` held.
    bool ensureConnected() {
        // Creates the loop once and keeps it across reconnects; only the context is replaced. The
        // loop lock is taken and released inside, so a caller has to lock again before it uses
        // `context`. If the connection fails between the two locks, libpulse returns null
        // operations, which waitFor accepts.
        if (!loop) {
            loop = pa_threaded_mainloop_new();
            if (!loop || pa_threaded_mainloop_start(loop) < 0) {
                platformLog("AudioSystem: cannot start the sound server loop");
                if (loop) pa_threaded_mainloop_free(loop);
                loop = nullptr;
                return false;
            }
        }
        pa_threaded_mainloop_lock(loop);
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(loop);
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // At most one attempt a second, so that callers are not held up again and again while no
        // server answers. After an attempt at 10.0 s, a call at 10.4 s returns false at once and
        // one at 11.0 s tries again. The same holds when a connection is lost within a second of
        // being made.
        if (everTried && now - lastAttempt < std::chrono::seconds(1)) {
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        everTried = true;
        lastAttempt = now;
        disconnectLocked();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "HalvoVida");
        pa_context_set_state_callback(context, &Impl::contextState, this);
        // NOAUTOSPAWN keeps libpulse from starting a sound server of its own when none is running;
        // the connection then fails and is tried again on a later call.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            platformLog("AudioSystem: no sound server (%s)", pa_strerror(pa_context_errno(context)));
            disconnectLocked();
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        // The wait releases the loop lock, which lets the loop thread advance the handshake. Other
        // callbacks signal the same loop, so a wake-up proves nothing by itself and the state is
        // read afresh each time round.
        for (;;) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                platformLog("AudioSystem: sound server connection failed (%s)", pa_strerror(pa_context_errno(context)));
                disconnectLocked();
                pa_threaded_mainloop_unlock(loop);
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        // A subscription belongs to its context and needs it to be ready, so it is made again
        // after each reconnect. The listeners stay in their own map and carry over without
        // registering again.
        pa_context_set_subscribe_callback(context, &Impl::subscription, this);
        pa_operation* op = pa_context_subscribe(
            context,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop);
        return true;
    }

    // Runs an operation to completion with the loop locked (never on the loop thread).
    void waitFor(pa_operation* op) {
        // A null operation is one libpulse could not start. Returning at once leaves the caller's
        // request at its initial value, which reads as failure: an invalid index, `false` or an
        // empty list.
        if (!op) return;
        ++roundTrips;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    // A question whose answer the loop thread's callbacks build: the answer
    // lives on the heap, shared by the asking thread and the operation, and
    // is handed over under a lock of its own. The operation's share goes with
    // its last callback, or with the operation when it ends without one (a
    // context that failed cancels it): so a callback never writes into a
    // caller that has returned, and the hand-over does not rest on the
    // loop's lock alone.
    template <typename Answer>
    class Question {
    public:
        explicit Question(Impl* impl) : mState(std::make_shared<State>()) { mState->self = impl; }

        // The operation's share, given to libpulse as its userdata.
        void* userdata() { return new std::shared_ptr<State>(mState); }
        // In a callback: the question and its answer, under its lock.
        template <typename Fill>
        static void fill(void* userdata, Fill&& change) {
            // Refers to the operation's share without taking it over, since a list calls back once
            // per entry and the share has to last until finish().
            const std::shared_ptr<State>& state = *static_cast<std::shared_ptr<State>*>(userdata);
            std::lock_guard<std::mutex> hold(state->lock);
            change(*state->self, state->answer);
        }
        // In the last callback: the answer is whole; the operation's share goes.
        static void finish(void* userdata) {
            auto* share = static_cast<std::shared_ptr<State>*>(userdata);
            Impl* self = nullptr;
            {
                std::lock_guard<std::mutex> hold((*share)->lock);
                (*share)->finished = true;
                // Copied out because the state may be gone after the delete below, if the asking
                // thread has already dropped its own share.
                self = (*share)->self;
            }
            // Done after the lock is released: if this was the last share, deleting it destroys
            // the state together with its mutex, which must not be held then.
            delete share;
            pa_threaded_mainloop_signal(self->loop, 0);
        }
        // Runs `op`, made with userdata() (null when it could not start), to
        // its end and takes the answer.
        Answer ask(pa_operation* op, void* share) {
            // No callback will run for an operation that did not start, so the share made for it
            // is freed here and the answer is an empty one.
            if (!op) {
                delete static_cast<std::shared_ptr<State>*>(share);
                return {};
            }
            // The loop lock must be held by the caller, because waitFor waits on the loop and the
            // callbacks need it to give that lock up meanwhile.
            mState->self->waitFor(op);
            std::lock_guard<std::mutex> hold(mState->lock);
            if (!mState->finished) delete static_cast<std::shared_ptr<State>*>(share);  // ended without calling back
            return std::move(mState->answer);
        }

    private:
        struct State {
            std::mutex lock;
            Impl* self = nullptr;
            Answer answer{};
            // Decides who frees the operation's share: finish() sets it just before deleting the
            // share, and ask() deletes the share itself when it is still false. Without it the
            // share would be freed twice or not at all.
            bool finished = false;
        };
        std::shared_ptr<State> mState;
    };

    // One source or sink of a device list.
    template <typename Info, bool kIsInput>
    static void deviceInfo(pa_context*, const Info* info, int eol, void* userdata) {
        using Devices = std::vector<AudioDeviceInfo>;
        if (eol) {  // the end of the list, or of a list that failed
            Question<Devices>::finish(userdata);
            return;
        }
        if (!info) return;
        AudioDeviceInfo d;
        d.uid = info->name ? info->name : "";
        // The description is the name for display and falls back on the uid, so that a device
        // without one can still be shown.
        d.name = info->description ? info->description : d.uid;
        d.isInput = kIsInput;
        // The test has to be `if constexpr`: pa_sink_info has no monitor_of_sink field, so the
        // line must not be instantiated for outputs.
        if constexpr (kIsInput) d.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        d.channels = info->sample_spec.channels;
        d.sampleRate = info->sample_spec.rate;
        d.muted = info->mute != 0;
        d.ownerModule = info->owner_module;
        // Averages the channels first and then converts from PulseAudio's cubic volume scale to a
        // linear factor, the inverse of the conversion in setOutputVolume.
        d.volume = float(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume)));
        if (info->proplist) {
            void* state = nullptr;
            while (const char* key = pa_proplist_iterate(info->proplist, &state)) {
                const char* value = pa_proplist_gets(info->proplist, key);
                if (value) d.properties[key] = value;
            }
            auto ff = d.properties.find(PA_PROP_DEVICE_FORM_FACTOR);
            if (ff != d.properties.end()) d.formFactor = ff->second;
        }
        if (info->active_port && info->active_port->name) {
            d.activePort = info->active_port->name;
            const std::string port = d.activePort;
            // The port's name is searched for a part, so that a longer name such as
            // "analog-input-internal-mic" matches too. For outputs the port's type is enough, and
            // the name serves where the type does not say speaker.
            if constexpr (kIsInput)
                d.activePortIsInternalMic = port.find("internal-mic") != std::string::npos;
            else
                d.activePortIsSpeaker =
                    info->active_port->type == PA_DEVICE_PORT_TYPE_SPEAKER || port.find("speaker") != std::string::npos;
        }
        // Recording the name here as well lets a later removal name a device that was present
        // before the subscription and had no event of its own. The uid has to be read before the
        // record is moved into the list.
        Question<Devices>::fill(userdata, [&](Impl& self, Devices& devices) {
            d.id = self.idFor(d.uid);
            (kIsInput ? self.sourceNames : self.sinkNames)[info->index] = d.uid;
            devices.push_back(std::move(d));
        });
    }

    // Asks the server afresh on each call; nothing is cached. An empty result can mean no devices,
    // no server or a failed query, which is why serverHasDevice checks the connection separately.
    std::vector<AudioDeviceInfo> list(bool inputs) {
        std::lock_guard<std::mutex> lock(mutex);
        if (loop && pa_threaded_mainloop_in_thread(loop)) return {};
        if (!ensureConnected()) return {};
        Question<std::vector<AudioDeviceInfo>> question(this);
        // Made before the operation because libpulse needs it as userdata. From here on, either
        // finish() or ask() frees it.
        void* share = question.userdata();
        pa_threaded_mainloop_lock(loop);
        pa_operation* op =
            inputs ? pa_context_get_source_info_list(context, &Impl::deviceInfo<pa_source_info, true>, share)
                   : pa_context_get_sink_info_list(context, &Impl::deviceInfo<pa_sink_info, false>, share);
        std::vector<AudioDeviceInfo> devices = question.ask(op, share);
        pa_threaded_mainloop_unlock(loop);
        return devices;
    }

    struct ServerDefaults {
        std::string defaultSink, defaultSource;
    };
    // Called once, unlike the list callbacks, so it both fills and finishes. `info` is null on
    // failure; the names then stay empty, and the default-device getters turn that into no value.
    static void serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
        if (info)
            Question<ServerDefaults>::fill(userdata, [&](Impl&, ServerDefaults& defaults) {
                defaults.defaultSink = info->default_sink_name ? info->default_sink_name : "";
                defaults.defaultSource = info->default_source_name ? info->default_source_name : "";
            });
        Question<ServerDefaults>::finish(userdata);
    }

    std::optional<ServerDefaults> server() {
        std::lock_guard<std::mutex> lock(mutex);
        if (loop && pa_threaded_mainloop_in_thread(loop)) return std::nullopt;
        if (!ensureConnected()) return std::nullopt;
        Question<ServerDefaults> question(this);
        void* share = question.userdata();
        pa_threaded_mainloop_lock(loop);
        ServerDefaults defaults = question.ask(pa_context_get_server_info(context, &Impl::serverInfo, share), share);
        pa_threaded_mainloop_unlock(loop);
        return defaults;
    }
};

AudioSystem& AudioSystem::shared() {
    static AudioSystem* system = new AudioSystem();  // lives for the process
    return *system;
}

AudioSystem::AudioSystem() : mImpl(std::make_unique<Impl>()) {}

AudioSystem::~AudioSystem() {
    if (mImpl->loop) {
        pa_threaded_mainloop_lock(mImpl->loop);
        // Disconnecting needs the loop lock, but stopping must happen without it: the stop waits
        // for the loop thread to end, and that thread needs the lock to get there. Freeing comes
        // last, when nothing runs on the loop.
        mImpl->disconnectLocked();
        pa_threaded_mainloop_unlock(mImpl->loop);
        pa_threaded_mainloop_stop(mImpl->loop);
        pa_threaded_mainloop_free(mImpl->loop);
    }
}

// Not a plain query: without a ready context it tries to connect, so it can block for the length
// of a handshake.
bool AudioSystem::connected() {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->loop && pa_threaded_mainloop_in_thread(mImpl->loop))
        return mImpl->context && pa_context_get_state(mImpl->context) == PA_CONTEXT_READY;
    return mImpl->ensureConnected();
}

std::uint64_t AudioSystem::serverRoundTrips() const { return mImpl->roundTrips.load(); }

std::vector<AudioDeviceInfo> AudioSystem::inputDevices() { return mImpl->list(true); }
std::vector<AudioDeviceInfo> AudioSystem::outputDevices() { return mImpl->list(false); }

// Fetches the whole input list and searches it by exact name, so each lookup costs a server query.
// A caller that needs several devices does better to call inputDevices() once.
std::optional<AudioDeviceInfo> AudioSystem::inputDeviceForUID(const std::string& uid) {
    for (auto& d : inputDevices())
        if (d.uid == uid) return d;
    return std::nullopt;
}

std::optional<AudioDeviceInfo> AudioSystem::outputDeviceForUID(const std::string& uid) {
    for (auto& d : outputDevices())
        if (d.uid == uid) return d;
    return std::nullopt;
}

// Inputs are searched before outputs. A uid that is in neither list costs two queries and gives 0.
AudioDeviceID AudioSystem::deviceIDForUID(const std::string& uid) {
    if (auto d = inputDeviceForUID(uid)) return d->id;
    if (auto d = outputDeviceForUID(uid)) return d->id;
    return 0;
}

// Answered from the local map without asking the server, so it also works for a device that has
// since gone. Only ids handed out in this process are known. The search is linear, as the map is
// keyed by uid.
std::optional<std::string> AudioSystem::uidForDeviceID(AudioDeviceID id) {
    if (id == 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(mImpl->idMutex);
    for (auto& [uid, known] : mImpl->ids)
        if (known == id) return uid;
    return std::nullopt;
}

std::optional<std::string> AudioSystem::defaultInputUID() {
    auto s = mImpl->server();
    if (!s || s->defaultSource.empty()) return std::nullopt;
    return s->defaultSource;
}

std::optional<std::string> AudioSystem::defaultOutputUID() {
    auto s = mImpl->server();
    if (!s || s->defaultSink.empty()) return std::nullopt;
    return s->defaultSink;
}

AudioSystem::ListenerToken AudioSystem::addListener(Listener listener) {
    // Events arrive only after a connection has subscribed, so one is attempted here. The result
    // is ignored on purpose: without a server the listener is still registered, and it starts to
    // hear events once a later call connects. Listeners are called on the loop thread and hold it
    // up while they run.
    connected();
    std::lock_guard<std::mutex> lock(mImpl->listenerMutex);
    const ListenerToken token = mImpl->nextToken++;
    mImpl->listeners[token] = std::move(listener);
    return token;
}

void AudioSystem::removeListener(ListenerToken token) {
    std::lock_guard<std::mutex> lock(mImpl->listenerMutex);
    mImpl->listeners.erase(token);
}

namespace {
struct ModuleRequest {
    pa_threaded_mainloop* loop;
    // Stays invalid when the operation could not start or was cancelled, so the caller needs one
    // test for every kind of refusal.
    std::uint32_t index = PA_INVALID_INDEX;
};
void moduleLoaded(pa_context*, uint32_t index, void* userdata) {
    auto* req = static_cast<ModuleRequest*>(userdata);
    req->index = index;
    pa_threaded_mainloop_signal(req->loop, 0);
}
}  // namespace

std::optional<std::uint32_t> AudioSystem::loadModule(const std::string& name, const std::string& arguments) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (!mImpl->ensureConnected()) return std::nullopt;
    ModuleRequest req{mImpl->loop};
    pa_threaded_mainloop_lock(mImpl->loop);
    // The request can live on the stack because waitFor returns only once the operation has
    // stopped running, after which its callback does not come.
    mImpl->waitFor(pa_context_load_module(mImpl->context, name.c_str(), arguments.c_str(), &moduleLoaded, &req));
    pa_threaded_mainloop_unlock(mImpl->loop);
    if (req.index == PA_INVALID_INDEX) {
        platformLog("AudioSystem: the sound server refused module %s", name.c_str());
        return std::nullopt;
    }
    return req.index;
}

namespace {
struct SuccessRequest {
    pa_threaded_mainloop* loop;
    bool success = false;
};
void succeeded(pa_context*, int success, void* userdata) {
    auto* req = static_cast<SuccessRequest*>(userdata);
    req->success = success != 0;
    pa_threaded_mainloop_signal(req->loop, 0);
}
}  // namespace

bool AudioSystem::setDefaultOutput(const std::string& uid) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->loop && pa_threaded_mainloop_in_thread(mImpl->loop)) return false;
    if (!mImpl->ensureConnected()) return false;
    SuccessRequest req{mImpl->loop};
    pa_threaded_mainloop_lock(mImpl->loop);
    mImpl->waitFor(pa_context_set_default_sink(mImpl->context, uid.c_str(), &succeeded, &req));
    pa_threaded_mainloop_unlock(mImpl->loop);
    if (!req.success) platformLog("AudioSystem: the sound server refused %s as the default output", uid.c_str());
    return req.success;
}

bool AudioSystem::setOutputVolume(const std::string& uid, float volume) {
    // Looked up before `mutex` is taken, because the lookup takes that mutex itself and it is not
    // recursive. The device is needed for its channel count.
    const std::optional<AudioDeviceInfo> device = outputDeviceForUID(uid);
    if (!device) return false;
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (!mImpl->ensureConnected()) return false;
    pa_cvolume levels;
    // Sets the same level on each channel. The volume is held to 0…1, so 1.7 becomes 1.0 and
    // nothing is amplified. As the server's scale is cubic, 0.5 turns into about 79 % of
    // PA_VOLUME_NORM.
    pa_cvolume_set(&levels, std::clamp<std::uint32_t>(device->channels, 1, PA_CHANNELS_MAX),
                   pa_sw_volume_from_linear(std::clamp(double(volume), 0.0, 1.0)));
    SuccessRequest req{mImpl->loop};
    pa_threaded_mainloop_lock(mImpl->loop);
    mImpl->waitFor(pa_context_set_sink_volume_by_name(mImpl->context, uid.c_str(), &levels, &succeeded, &req));
    pa_threaded_mainloop_unlock(mImpl->loop);
    return req.success;
}

bool AudioSystem::setOutputMute(const std::string& uid, bool muted) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (!mImpl->ensureConnected()) return false;
    SuccessRequest req{mImpl->loop};
    pa_threaded_mainloop_lock(mImpl->loop);
    // Needs no lookup beforehand, unlike the volume, since muting takes no channel count. For an
    // unknown uid the server reports failure and the result is false.
    mImpl->waitFor(pa_context_set_sink_mute_by_name(mImpl->context, uid.c_str(), muted ? 1 : 0, &succeeded, &req));
    pa_threaded_mainloop_unlock(mImpl->loop);
    return req.success;
}

namespace {
struct PlaybackList {
    pa_threaded_mainloop* loop = nullptr;
    std::string exceptProcess{};
    std::vector<std::uint32_t> streams{};
};
void playbackListed(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* req = static_cast<PlaybackList*>(userdata);
    if (eol) {
        pa_threaded_mainloop_signal(req->loop, 0);
        return;
    }
    if (!info) return;
    // The process id is a text property that the client sets, hence the comparison of strings. A
    // stream without it cannot be matched to a process and is listed for moving.
    const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (process && req->exceptProcess == process) return;
    req->streams.push_back(info->index);
}
}  // namespace

int AudioSystem::movePlaybackTo(const std::string& uid, int exceptProcess) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (!mImpl->ensureConnected()) return 0;
    PlaybackList list{mImpl->loop, exceptProcess ? std::to_string(exceptProcess) : std::string()};
    pa_threaded_mainloop_lock(mImpl->loop);
    // The indexes are collected first and the moves made afterwards, because each move waits for
    // the server and the list callback, running on the loop thread, cannot wait.
    mImpl->waitFor(pa_context_get_sink_input_info_list(mImpl->context, &playbackListed, &list));
    int moved = 0;
    for (std::uint32_t stream : list.streams) {
        SuccessRequest req{mImpl->loop};
        mImpl->waitFor(pa_context_move_sink_input_by_name(mImpl->context, stream, uid.c_str(), &succeeded, &req));
        // A stream may end between the listing and its move; that move fails and is not counted.
        // With three streams listed and one gone, the result is 2.
        if (req.success) ++moved;
    }
    pa_threaded_mainloop_unlock(mImpl->loop);
    return moved;
}

void AudioSystem::unloadModule(std::uint32_t index) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (!mImpl->ensureConnected()) return;
    pa_threaded_mainloop_lock(mImpl->loop);
    // Started and not waited for, so the caller learns nothing about the outcome and the module
    // may still be loaded when this returns.
    pa_operation* op = pa_context_unload_module(mImpl->context, index, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(mImpl->loop);
}

// ---- streams ----------------------------------------------------------------

namespace {

// Describes samples as native-endian floats, which is what lets the callbacks use the stream's
// buffers as float arrays. The rate loses its fraction, so 44100.9 becomes 44100.
pa_sample_spec floatSpec(double rate, std::uint32_t channels) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(rate);
    // Clamped before the narrowing cast: 257 channels would otherwise wrap round to 1 in eight
    // bits. 0 becomes 1.
    spec.channels = static_cast<uint8_t>(std::clamp<std::uint32_t>(channels, 1, PA_CHANNELS_MAX));
    return spec;
}

// Creates a stream and waits until it is ready or failed. Called with the loop locked.
struct StreamBase {
    pa_threaded_mainloop* loop = nullptr;
    pa_stream* stream = nullptr;
    // Set once the stream has come up. Until then a failure is reported by open() returning null,
    // and not through the lost callback.
    std::atomic<bool> ready{false};

    static void state(pa_stream* s, void* userdata) {
        auto* self = static_cast<StreamBase*>(userdata);
        (void)s;
        // Wakes waitReady. The woken thread goes on only when the loop gives up its lock, so
        // stateChanged below runs first.
        pa_threaded_mainloop_signal(self->loop, 0);
        self->stateChanged();
    }
    virtual void stateChanged() {}
    virtual ~StreamBase() = default;

    // Locks the loop and makes the stream. On failure the loop is unlocked
    // again and `status` says why; on success it stays locked for the caller
    // to connect the stream.
    bool lockAndCreate(pa_threaded_mainloop* mainLoop, pa_context* context, const pa_sample_spec& spec,
                       const char* name, std::int32_t* status) {
        pa_threaded_mainloop_lock(mainLoop);
        // Checked again under the lock, since the connection may have failed after serverHasDevice
        // looked.
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(mainLoop);
            *status = kAudioDeviceErrNoServer;
            return false;
        }
        pa_channel_map map;
        // The extending form fills in auxiliary positions for channel counts that have no standard
        // layout, where a plain default map would fail.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(context, name, &spec, &map);
        if (!stream) {
            pa_threaded_mainloop_unlock(mainLoop);
            *status = kAudioDeviceErrStreamFailed;
            return false;
        }
        // Installed before the stream is connected; otherwise waitReady could sleep through the
        // change it waits for.
        pa_stream_set_state_callback(stream, &StreamBase::state, this);
        return true;
    }

    bool waitReady() {
        for (;;) {
            const auto st = pa_stream_get_state(stream);
            if (st == PA_STREAM_READY) {
                ready = true;
                return true;
            }
            // A failed or ended stream will not become ready, so waiting on would not end.
            if (!PA_STREAM_IS_GOOD(st)) return false;
            pa_threaded_mainloop_wait(loop);
        }
    }

    // Can be called again, or before a stream exists, because the pointer is cleared at the end.
    void close() {
        if (!stream) return;
        LoopLock lock(loop);
        // Taking the lock waits for a callback in progress, and clearing the callbacks prevents
        // further ones. Both matter because they carry a pointer to this object, which its owner
        // destroys next. StreamBase's destructor does not disconnect, so close() has to come
        // before it.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
};

}  // namespace

struct AudioCaptureStream::Impl : StreamBase {
    DataCallback onData;
    LostCallback onLost;
    std::uint32_t bytesPerFrame = 0;
    double sampleRate = 0;

    void stateChanged() override {
        if (!stream || !ready) return;
        const auto st = pa_stream_get_state(stream);
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
            // Cleared before the call, so that a stream that fails and then terminates reports its
            // loss just once.
            ready = false;
            if (onLost) onLost();
        }
    }

    // Runs on the loop thread for as long as data is waiting. onData is called from here, so a
    // slow one delays the other streams and the server events too. The samples belong to the
    // stream's buffer and are valid only until the drop.
    static void read(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            // Zero bytes means an empty buffer, and there is then nothing to drop.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            // Null data with a nonzero size is a gap in the recording. It is not passed on, but it
            // still has to be dropped below, or the next peek would return the same gap.
            if (data) {
                const std::uint32_t frames = static_cast<std::uint32_t>(bytes / self->bytesPerFrame);
                AudioTimeStamp ts;
                // The first frame was captured about the stream's latency ago.
                pa_usec_t latency = 0;
                int negative = 0;
                const std::uint64_t now = hostTimeNow();
                // Asked for each fragment, since dropping the one before moves the read position.
                // Latency is in microseconds: 12000 at a host time of 5000000000 ns gives
                // 4988000000 ns. The last test keeps the unsigned subtraction from wrapping. With
                // no latency known yet, or a negative one, the current time is used.
                if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative && latency * 1000 < now)
                    ts.mHostTime = now - latency * 1000;
                else
                    ts.mHostTime = now;
                ts.mFlags = kAudioTimeStampHostTimeValid;
                if (frames > 0) self->onData(static_cast<const float*>(data), frames, ts);
            }
            pa_stream_drop(s);
        }
    }
};

namespace {

// The sound server is there and knows the device; otherwise `status` says which is missing.
bool serverHasDevice(AudioSystem& system, bool input, const std::string& uid, std::int32_t* status) {
    *status = 0;
    if (!system.connected()) {
        *status = kAudioDeviceErrNoServer;
        return false;
    }
    if (!(input ? system.inputDeviceForUID(uid) : system.outputDeviceForUID(uid))) {
        *status = kAudioDeviceErrNoDevice;
        return false;
    }
    return true;
}

}  // namespace

AudioCaptureStream::AudioCaptureStream(std::unique_ptr<Impl> impl, const AudioStreamBasicDescription& format)
    : mImpl(std::move(impl)), mFormat(format) {}

// Disconnects while the Impl still exists, because the stream's callbacks point to it.
AudioCaptureStream::~AudioCaptureStream() { mImpl->close(); }

std::unique_ptr<AudioCaptureStream> AudioCaptureStream::open(const std::string& uid, double sampleRate,
                                                             std::uint32_t channels, DataCallback onData,
                                                             LostCallback onLost, std::int32_t* status) {
    AudioSystem& system = AudioSystem::shared();
    if (!serverHasDevice(system, true, uid, status)) return nullptr;
    auto impl = std::make_unique<Impl>();
    AudioSystem::Impl& sys = system.impl();
    impl->loop = sys.loop;
    impl->onData = std::move(onData);
    impl->onLost = std::move(onLost);
    const pa_sample_spec spec = floatSpec(sampleRate, channels);
    impl->bytesPerFrame = static_cast<std::uint32_t>(pa_frame_size(&spec));
    impl->sampleRate = spec.rate;

    if (!impl->lockAndCreate(sys.loop, sys.context, spec, "HalvoVida capture", status)) return nullptr;
    // The callback keeps this raw pointer. It stays valid when the unique_ptr is moved into the
    // finished stream, since the Impl itself does not move.
    pa_stream_set_read_callback(impl->stream, &Impl::read, impl.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // The other fields, at the maximum value, leave the choice to the server. For 48000 Hz stereo,
    // 10 ms is 480 frames of 8 bytes, so 3840 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * 1000, &spec));  // 10 ms
    // DONT_MOVE ties the stream to its device: when the device goes, the stream ends and onLost is
    // called, instead of recording going on from another source. The two timing flags keep latency
    // figures up to date on this side, so read() can ask for them without a round trip.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    // waitReady runs only if the connect request was accepted. The lock taken in lockAndCreate is
    // still held, as the wait requires.
    bool ok = pa_stream_connect_record(impl->stream, uid.c_str(), &attr, flags) == 0 && impl->waitReady();
    pa_threaded_mainloop_unlock(sys.loop);
    if (!ok) {
        platformLog("AudioCaptureStream: cannot capture from %s", uid.c_str());
        // Has to come before the return, which destroys the Impl that the callbacks point to.
        impl->close();
        *status = kAudioDeviceErrStreamFailed;
        return nullptr;
    }
    // Built from the spec and not from the arguments, so the caller sees the rate and the channel
    // count after truncation and clamping.
    AudioStreamBasicDescription format = floatFormat(spec.rate, spec.channels, true);
    return std::unique_ptr<AudioCaptureStream>(new AudioCaptureStream(std::move(impl), format));
}

struct AudioPlaybackStream::Impl : StreamBase {
    FillCallback fill;
    std::uint32_t bytesPerFrame = 0;

    // Called on the loop thread when the server wants `nbytes` more. Only whole frames are
    // written: with 8-byte frames, a request for 3844 bytes gets 480 frames, and the 4 bytes left
    // end the loop.
    static void write(pa_stream* s, size_t nbytes, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        while (nbytes >= self->bytesPerFrame) {
            void* data = nullptr;
            // Goes in as the size wanted and comes back as the size of the buffer granted, which
            // may be smaller; hence the loop.
            size_t size = nbytes;
            if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
            const std::uint32_t frames = static_cast<std::uint32_t>(size / self->bytesPerFrame);
            // A buffer too small for one frame is handed back. Going on would leave `nbytes`
            // unchanged and repeat without end.
            if (frames == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            // The callback has to fill every frame, with zeros where it has nothing to play,
            // because the whole buffer is queued whatever it wrote.
            self->fill(static_cast<float*>(data), frames);
            pa_stream_write(s, data, frames * self->bytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
            // The minimum keeps the unsigned count from wrapping if the buffer granted was larger
            // than the request.
            nbytes -= std::min<size_t>(nbytes, frames * self->bytesPerFrame);
        }
    }
};

AudioPlaybackStream::AudioPlaybackStream(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
AudioPlaybackStream::~AudioPlaybackStream() { mImpl->close(); }

std::unique_ptr<AudioPlaybackStream> AudioPlaybackStream::open(const std::string& uid, double sampleRate,
                                                               std::uint32_t channels, std::uint32_t latencyFrames,
                                                               FillCallback fill, std::int32_t* status) {
    AudioSystem& system = AudioSystem::shared();
    if (!serverHasDevice(system, false, uid, status)) return nullptr;
    auto impl = std::make_unique<Impl>();
    AudioSystem::Impl& sys = system.impl();
    impl->loop = sys.loop;
    impl->fill = std::move(fill);
    const pa_sample_spec spec = floatSpec(sampleRate, channels);
    impl->bytesPerFrame = static_cast<std::uint32_t>(pa_frame_size(&spec));

    if (!impl->lockAndCreate(sys.loop, sys.context, spec, "HalvoVida playback", status)) return nullptr;
    // Installed before connecting, so the fill callback has to be ready for use when open() is
    // called; it can run before open() returns.
    pa_stream_set_write_callback(impl->stream, &Impl::write, impl.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // The amount the server tries to keep queued, in bytes: 960 frames of stereo float are 7680
    // bytes, or 20 ms at 48000 Hz. A smaller value lowers the delay but leaves less time for each
    // fill.
    attr.tlength = latencyFrames * impl->bytesPerFrame;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // No timing flags here, unlike capture, because write() does not ask for the latency.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    bool ok =
        pa_stream_connect_playback(impl->stream, uid.c_str(), &attr, flags, nullptr, nullptr) == 0 && impl->waitReady();
    pa_threaded_mainloop_unlock(sys.loop);
    if (!ok) {
        platformLog("AudioPlaybackStream: cannot play to %s", uid.c_str());
        impl->close();
        *status = kAudioDeviceErrStreamFailed;
        return nullptr;
    }
    return std::unique_ptr<AudioPlaybackStream>(new AudioPlaybackStream(std::move(impl)));
}

}  // namespace hv::audio
