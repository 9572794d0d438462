// PTP over USB bulk transfers (the still-image class's transport), through
// libusb. Each camera gets a thread of its own that opens the device at its
// first command, claims its still-image interface and then carries the
// commands it is handed one after the other.
#include <libusb.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/PlatformLog.h"
#include "platform/imagecapture/PtpLimits.h"
#include "plugins/camport/PtpTransport.h"

namespace hv::camport {

namespace {

constexpr unsigned kTimeoutMs = 5000;
constexpr std::uint8_t kStillImageClass = 6;

struct Job {
    std::vector<std::uint8_t> command, dataOut;
    std::function<void(PtpReply)> done;
};

// One opened camera: its handle and the endpoints of its still-image interface.
class UsbCamera {
public:
    explicit UsbCamera(const imagecapture::PhotoCameraDevice& device) : mDevice(device) {}
    ~UsbCamera() { close(); }

    PtpReply carry(const Job& job) {
        PtpReply reply;
        if (!mHandle && !open()) return reply;
        if (!bulkOut(job.command)) return reply;
        if (!job.dataOut.empty()) {
            const std::uint16_t code = std::uint16_t(job.command[6] | job.command[7] << 8);
            if (!bulkOut(container(2, code, containerLength(job.command.data() + 8), job.dataOut))) return reply;
        }
        // A data container (type 2) may come first, then the response (type 3).
        for (int phase = 0; phase < 2; ++phase) {
            std::vector<std::uint8_t> incoming = bulkIn();
            if (incoming.size() < 12) return reply;
            if (incoming[4] == 2) {
                reply.dataIn.assign(incoming.begin() + 12, incoming.end());
                continue;
            }
            reply.response = std::move(incoming);
            break;
        }
        return reply;
    }

private:
    bool open() {
        libusb_context* context = nullptr;
        if (libusb_init(&context) != 0) return false;
        mContext = context;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < count && !mHandle; ++i)
            if (libusb_get_bus_number(list[i]) == mDevice.busNumber &&
                libusb_get_device_address(list[i]) == mDevice.deviceAddress && findEndpoints(list[i]))
                if (libusb_open(list[i], &mHandle) != 0) mHandle = nullptr;
        if (list) libusb_free_device_list(list, 1);
        if (!mHandle) return false;
        libusb_set_auto_detach_kernel_driver(mHandle, 1);
        if (libusb_claim_interface(mHandle, mInterface) != 0) {
            platformLog("didOpenSessionWithError: the camera's interface is in use");
            close();
            return false;
        }
        platformLog("deviceDidBecomeReady");
        return true;
    }
    bool findEndpoints(libusb_device* device) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
        bool found = false;
        for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
            const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
            if (alt.bInterfaceClass != kStillImageClass) continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = alt.endpoint[e];
                if ((endpoint.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN ? mIn : mOut) = endpoint.bEndpointAddress;
            }
            mInterface = alt.bInterfaceNumber;
            found = mIn && mOut;
        }
        libusb_free_config_descriptor(config);
        return found;
    }
    bool bulkOut(std::vector<std::uint8_t> bytes) {
        int sent = 0;
        return libusb_bulk_transfer(mHandle, mOut, bytes.data(), int(bytes.size()), &sent, kTimeoutMs) == 0 &&
               sent == int(bytes.size());
    }
    // One container, however many transfers it takes; none when its header
    // announces more than a camera's container may hold.
    std::vector<std::uint8_t> bulkIn() {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> chunk(64 * 1024);
        do {
            int got = 0;
            if (libusb_bulk_transfer(mHandle, mIn, chunk.data(), int(chunk.size()), &got, kTimeoutMs) != 0) break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
            if (got == 0) break;
            if (bytes.size() >= 12 && containerLength(bytes.data()) > imagecapture::kMaxPtpContainerBytes) {
                platformLog("PTP: the camera announced a container of %u bytes, more than the %u one may hold",
                            containerLength(bytes.data()), imagecapture::kMaxPtpContainerBytes);
                return {};
            }
        } while (bytes.size() < 12 || bytes.size() < containerLength(bytes.data()));
        return bytes;
    }
    void close() {
        if (mHandle) {
            libusb_release_interface(mHandle, mInterface);
            libusb_close(mHandle);
            mHandle = nullptr;
        }
        if (mContext) libusb_exit(mContext);
        mContext = nullptr;
    }

    imagecapture::PhotoCameraDevice mDevice;
    libusb_context* mContext = nullptr;
    libusb_device_handle* mHandle = nullptr;
    int mInterface = 0;
    std::uint8_t mIn = 0, mOut = 0;
};

class UsbPtpTransport : public PtpTransport {
public:
    ~UsbPtpTransport() override {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mStopping = true;
        }
        mWake.notify_all();
        for (auto& [id, thread] : mThreads) thread.join();
    }

    void send(const imagecapture::PhotoCameraDevice& camera, std::vector<std::uint8_t> command,
              std::vector<std::uint8_t> dataOut, std::function<void(PtpReply)> done) override {
        const std::string id = imagecapture::cameraIdentifier(camera);
        std::lock_guard<std::mutex> hold(mLock);
        mQueues[id].push_back({std::move(command), std::move(dataOut), std::move(done)});
        if (!mThreads.count(id)) mThreads.emplace(id, std::thread([this, id, camera] { run(id, camera); }));
        mWake.notify_all();
    }

private:
    void run(const std::string& id, const imagecapture::PhotoCameraDevice& device) {
        UsbCamera camera(device);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(mLock);
                mWake.wait(hold, [&] { return mStopping || !mQueues[id].empty(); });
                if (mStopping) return;
                job = std::move(mQueues[id].front());
                mQueues[id].pop_front();
            }
            job.done(camera.carry(job));
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    bool mStopping = false;
    std::map<std::string, std::deque<Job>> mQueues;
    std::map<std::string, std::thread> mThreads;
};

}  // namespace

std::unique_ptr<PtpTransport> makeUsbPtpTransport() { return std::make_unique<UsbPtpTransport>(); }

}  // namespace hv::camport
