/*
 * Pins down how a scene's stored keys, the user defaults and the output size turn into the
 * picture-in-picture box and its flags. The fixture supplies two fake scenes, a 1280 × 720 view
 * and a switchable "something is picked" answer. The tests that read a scene fill it first and
 * then call setupForTransition, whose argument selects the current scene (false) or the transition
 * scene (true).
 */
#include "video/compositor/HVPIPSettings.h"

#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/CompositorFakeSceneController.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

class HVPIPSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // The query is static and captures the fixture, so TearDown has to clear it, or it would
        // point at a destroyed fixture.
        HVPIPSettings::setSomethingIsPickedQuery([this] { return picked; });
    }
    void TearDown() override { HVPIPSettings::setSomethingIsPickedQuery(nullptr); }

    test::TempDir config;
    test::CompositorFakeSceneController scenes;
    test::CompositorFakeViewController main{{1280, 720}};
    bool picked = true;
};

TEST_F(HVPIPSettingsTest, SceneWithoutKeysGivesTheDefaultBox) {
    HVPIPSettings s;
    s.setupForTransition(false);
    EXPECT_FLOAT_EQ(float(s.location().x), 0.025f);
    EXPECT_FLOAT_EQ(float(s.location().y), 0.71f);
    EXPECT_FLOAT_EQ(s.percentage(), 0.25f);
    EXPECT_FLOAT_EQ(s.aspect(), 1.7777778f);
    EXPECT_FLOAT_EQ(s.selectedAspect(), 1.7777778f);
    // A quarter of the 720 output height is 180, and 180 × 1.7777778 is 320.
    EXPECT_NEAR(s.size().width, 320, 1e-3);
    EXPECT_NEAR(s.size().height, 180, 1e-3);
    // The box's top-left corner on a 1280 × 720 output.
    EXPECT_NEAR(1280 * s.location().x, 32, 1e-3);
    EXPECT_NEAR(720 * s.location().y, 511.2, 1e-3);
    EXPECT_FALSE(s.round() || s.camPIP() || s.screenPIP() || s.blankPIP() || s.moviePIP() || s.swapped() ||
                 s.screenSwapped() || s.cropSplitScreen());
}

TEST_F(HVPIPSettingsTest, ReadsTheRightSceneAndRoundMakesItSquare) {
    scenes.transitionScene = {
        {"pip_x", 0.5},         {"pip_y", 0.1},    {"pip_size", 0.5},         {"PIP_ASPECT_RATIO", 1.5},
        {"PIP_IS_ROUND", true}, {"CAM_PIP", true}, {"SWAP_SCREEN_PIP", true}, {"CROP_SPLIT_SCREEN", true}};
    HVPIPSettings program;
    program.setupForTransition(false);
    // The round key sits in the transition scene, so settings read from the current scene must not
    // see it.
    EXPECT_FALSE(program.round());

    HVPIPSettings s;
    s.setupForTransition(true);
    EXPECT_TRUE(s.round());
    EXPECT_FLOAT_EQ(s.aspect(), 1);
    EXPECT_FLOAT_EQ(s.selectedAspect(), 1);
    // Round replaces the stored 1.5 by an aspect of 1, so the side is 0.5 × 720 = 360 both ways.
    EXPECT_NEAR(s.size().width, 360, 1e-3);
    EXPECT_NEAR(s.size().height, 360, 1e-3);
    EXPECT_TRUE(s.camPIP());
    EXPECT_TRUE(s.screenSwapped());
    EXPECT_TRUE(s.cropSplitScreen());
    EXPECT_FLOAT_EQ(float(s.location().x), 0.5f);
}

TEST_F(HVPIPSettingsTest, OldShowPipKeyMovesToMovieAndScreenOfThatSceneOnly) {
    scenes.currentScene = {{"SHOW_PIP", true}};
    HVPIPSettings s;
    s.setupForTransition(false);
    // The migration writes the new keys back into the scene as well as setting the flags.
    EXPECT_EQ(scenes.currentScene["MOVIE_PIP"], true);
    EXPECT_EQ(scenes.currentScene["SCREEN_PIP"], true);
    EXPECT_TRUE(s.moviePIP());
    EXPECT_TRUE(s.screenPIP());
    EXPECT_FALSE(s.camPIP());
    EXPECT_TRUE(scenes.transitionScene.empty());
}

TEST_F(HVPIPSettingsTest, StoredZeroAspectCountsAsAbsentAndCroppingFallsBackToTheUserDefault) {
    scenes.currentScene = {{"PIP_ASPECT_RATIO", 0}};
    UserDefaults::standard().setBool("CROPPING_MODE", true);
    HVPIPSettings s;
    s.setupForTransition(false);
    EXPECT_FLOAT_EQ(s.aspect(), 1.7777778f);
    EXPECT_TRUE(s.cropSplitScreen());
    // The defaults object is shared, so the key is removed again. EXPECT checks do not stop the
    // test, so this runs even after one fails.
    UserDefaults::standard().removeObjectForKey("CROPPING_MODE");
}

TEST_F(HVPIPSettingsTest, TransitionWithNothingPickedShowsNoBox) {
    scenes.transitionScene = {{"CAM_PIP", true}, {"MOVIE_PIP", true}, {"SCREEN_PIP", true}, {"BLANK_PIP", true}};
    // This alone must override all four stored flags.
    picked = false;
    HVPIPSettings s;
    s.setupForTransition(true);
    EXPECT_FALSE(s.camPIP() || s.moviePIP() || s.screenPIP() || s.blankPIP());
}

TEST_F(HVPIPSettingsTest, ZeroOutputSizeGivesAOnePixelBox) {
    main.destinationSize = {0, 0};
    HVPIPSettings s;
    // No scene is read here: the setters give a valid shape, and 0.25 × 0 still has to come out as
    // one pixel.
    s.setAspect(1.7777778f);
    s.setPercentage(0.25f);
    EXPECT_EQ(s.size().width, 1);
    EXPECT_EQ(s.size().height, 1);
}

}  // namespace
}  // namespace hv
