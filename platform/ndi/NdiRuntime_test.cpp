// The runtime loader: where it looks, what makes a library count as the
// runtime, and the calls reaching the stand-in runtime as declared.
#include "platform/ndi/NdiRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/FakeNdiNetwork.h"
#include "tests/support/TestEnv.h"

namespace hv::ndi {
namespace {

class NdiRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts without these variables: gtest runs SetUp before every test in the
        // fixture, so a folder one test sets does not steer the search in the next.
        for (const char* name : {"NDI_RUNTIME_DIR_V4", "NDI_RUNTIME_DIR_V5", "NDI_RUNTIME_DIR_V6", "HV_FAKENDI_DIR"})
            unsetenv(name);
    }
};

TEST_F(NdiRuntimeTest, LooksInTheDocumentedFoldersThenTheSystemPath) {
    setenv("NDI_RUNTIME_DIR_V5", "/opt/five", 1);
    setenv("NDI_RUNTIME_DIR_V6", "/opt/six", 1);
    std::vector<std::string> paths;
    for (int i = 0; i < NdiRuntime::candidateCount(); ++i) paths.push_back(NdiRuntime::candidatePath(i));
    // An unset folder variable keeps its place as an empty string, so index 0 is "" here while the
    // two set folders each get the file name of their own version. The last three are bare names,
    // left to the system's library search.
    EXPECT_EQ(paths, (std::vector<std::string>{"", "/opt/five/libndi.so.5", "/opt/six/libndi.so.6", "libndi.so.4",
                                               "libndi.so.5", "libndi.so.6"}));
}

TEST_F(NdiRuntimeTest, WithoutALibraryOrWithACallMissingItIsNotInstalled) {
    std::string why;
    EXPECT_EQ(NdiRuntime::load(&why), nullptr);  // Debian ships no NDI runtime
    EXPECT_EQ(why, "no NDI runtime library found");

    // A library of another kind where the runtime should be.
    test::TempDir folder;
    std::filesystem::create_symlink(HV_FAKENDI_LIBRARY, folder / "real");
    const char* other = "/lib/x86_64-linux-gnu/libz.so.1";
    ASSERT_TRUE(std::filesystem::exists(other));
    std::filesystem::create_symlink(other, folder / "libndi.so.4");
    setenv("NDI_RUNTIME_DIR_V4", folder.path().c_str(), 1);
    EXPECT_EQ(NdiRuntime::load(&why), nullptr);
    EXPECT_NE(why.find("lacks NDIlib_initialize"), std::string::npos) << why;

    // The next folder in order holds the runtime: it is taken.
    std::filesystem::create_symlink(HV_FAKENDI_LIBRARY, folder / "libndi.so.6");
    // Both variables now name the same folder, and the version in the file name tells the
    // candidates apart. The unfit libndi.so.4 still comes first, so this also shows that a refused
    // library does not end the search.
    setenv("NDI_RUNTIME_DIR_V6", folder.path().c_str(), 1);
    EXPECT_NE(NdiRuntime::load(&why), nullptr);
}

TEST_F(NdiRuntimeTest, TheStandInsSourcesFramesAndSendersCrossTheDeclaredLayouts) {
    test::FakeNdiNetwork network;
    network.install();
    // The list at the end is the colour, pure blue and opaque, which the check of the first video
    // byte below relies on.
    Value source = test::FakeNdiNetwork::source("STUDIO-PC (Camera One)", "10.0.0.9:5961", "UYVY", 64, 36,
                                                {0, 0, 255, 255});
    source["audio"] = {{"rate", 48000}, {"channels", 2}, {"samples", 4}, {"value", 0.5}};
    network.setScript({{"sources", {source}}, {"connections", 1}});
    const NdiCalls* ndi = NdiRuntime::load();
    ASSERT_NE(ndi, nullptr);
    ASSERT_TRUE(ndi->initialize());

    const NDIlib_find_create_t settings{true, nullptr, nullptr};
    NDIlib_find_instance_t finder = ndi->find_create_v2(&settings);
    EXPECT_TRUE(ndi->find_wait_for_sources(finder, 5000));
    std::uint32_t count = 0;
    const NDIlib_source_t* sources = ndi->find_get_current_sources(finder, &count);
    // The test stops here on a wrong count, before sources[0] is read.
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(sources[0].p_ndi_name, "STUDIO-PC (Camera One)");
    EXPECT_STREQ(sources[0].p_url_address, "10.0.0.9:5961");

    // Zeroed, the settings name no source, so the receiver starts unconnected and recv_connect
    // gives it one.
    NDIlib_recv_create_v3_t create{};
    create.color_format = NDIlib_recv_color_format_UYVY_BGRA;
    create.bandwidth = NDIlib_recv_bandwidth_highest;
    NDIlib_recv_instance_t receiver = ndi->recv_create_v3(&create);
    ndi->recv_connect(receiver, &sources[0]);
    bool sawVideo = false, sawAudio = false;
    // Video and audio may come in either order, with empty captures between. Ten captures that
    // wait up to 50 ms each bound the wait to about half a second.
    for (int i = 0; i < 10 && !(sawVideo && sawAudio); ++i) {
        NDIlib_video_frame_v2_t video{};
        NDIlib_audio_frame_v2_t audio{};
        NDIlib_metadata_frame_t metadata{};
        // The returned type tells which of the three structures was filled, and a filled frame
        // goes back through the free call of its own kind.
        switch (ndi->recv_capture_v2(receiver, &video, &audio, &metadata, 50)) {
        case NDIlib_frame_type_video:
            sawVideo = true;
            EXPECT_EQ(video.xres, 64);
            EXPECT_EQ(video.yres, 36);
            EXPECT_EQ(video.FourCC, kFourCC_UYVY);
            // UYVY takes two bytes a pixel: 64 * 2 = 128.
            EXPECT_EQ(video.line_stride_in_bytes, 128);
            EXPECT_GT(video.p_data[0], 200);  // blue: high Cb
            ndi->recv_free_video_v2(receiver, &video);
            break;
        case NDIlib_frame_type_audio: {
            sawAudio = true;
            // The caller provides the room for the result: 4 samples * 2 channels = 8 floats.
            std::vector<float> interleaved(std::size_t(audio.no_samples) * audio.no_channels);
            NDIlib_audio_frame_interleaved_32f_t out{};
            out.p_data = interleaved.data();
            ndi->util_audio_to_interleaved_32f_v2(&audio, &out);
            EXPECT_EQ(out.no_samples, 4);
            // These neighbours are the left and right of the first sample. Had the planar order
            // been kept, they would be two samples of one channel.
            EXPECT_EQ(interleaved[0], -interleaved[1]);  // left and right alternate in sign
            ndi->recv_free_audio_v2(receiver, &audio);
            break;
        }
        default:
            break;
        }
    }
    EXPECT_TRUE(sawVideo);
    EXPECT_TRUE(sawAudio);
    ndi->recv_destroy(receiver);
    ndi->find_destroy(finder);

    const NDIlib_send_create_t sendSettings{"Halvo Vida", nullptr, true, true};
    NDIlib_send_instance_t sender = ndi->send_create(&sendSettings);
    ASSERT_NE(sender, nullptr);
    // A timeout of 0 asks without waiting; the 1 comes from the script's "connections".
    EXPECT_EQ(ndi->send_get_no_connections(sender, 0), 1);
    std::vector<std::uint8_t> uyvy(16 * 8 * 2, 0x80);
    NDIlib_video_frame_v2_t frame{};
    frame.xres = 16;
    frame.yres = 8;
    frame.FourCC = kFourCC_UYVY;
    frame.line_stride_in_bytes = 32;
    frame.p_data = uyvy.data();
    // The asynchronous send may go on reading the pixels after it returns, so the buffer has to
    // outlive the sender, which is destroyed below while uyvy is still in scope.
    ndi->send_send_video_async_v2(sender, &frame);
    ndi->send_destroy(sender);
    const Value record = network.sent()["senders"][0];
    EXPECT_EQ(record["name"], "Halvo Vida");
    EXPECT_EQ(record["videoFrames"], 1);
    EXPECT_EQ(record["fourcc"], "UYVY");
    EXPECT_EQ(record["destroyed"], true);
    // 1 is NDIlib_recv_color_format_UYVY_BGRA, set in the receiver's settings above: the field
    // arrived at the offset the other side reads.
    EXPECT_EQ(network.sent()["receivers"][0]["colorFormat"], 1);
}

}  // namespace
}  // namespace hv::ndi
