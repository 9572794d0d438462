// The sounds window and its options popover with the real audio engine on the
// peers' PulseAudio: a sound played from its row moves the mixer's effects
// meter, and a shortcut recorded in the popover plays the sound when pressed.
#include "tests/support/AppAudioFakes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "engine/audio/AudioController.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/SoundsTestEnvironment.h"
#include "tests/support/WidgetPump.h"
#include "ui/controls/HVOutlineView.h"
#include "ui/controls/HVSlider.h"
#include "ui/keys/KeyHandlingViewController.h"
#include "ui/windows/AudioControlsWindowController.h"
#include "ui/controls/HVDropTrashButton.h"
#include "ui/windows/HVSoundPopoverViewController.h"
#include "ui/windows/SoundsWindowController.h"
#include "engine/audio/PlayerAudioControllerAdapter.h"

namespace hv::test {
namespace {

// The studio's hot keys as far as sounds go: a bare or Shift shortcut of the
// library plays its sound through the sounds window.
class SoundHotKeys : public KeyHandlingViewController {
public:
    bool handleHotKeys(const QKeyEvent& event) override { return window && window->playSoundBoundToKey(event); }
    SoundsWindowController* window = nullptr;
};

class SoundsWindowOnTheServer : public AppAudioFixture {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        offscreenQtApp();
        makeWired();
        delegate.keepSamples = false;
        engineAudio = std::make_unique<AudioController>(&delegate, defaults.get());
        engineAudio->startAudio();
        ASSERT_TRUE(delegate.waitForBlocks(1, std::chrono::seconds(30)));
        adapter = std::make_unique<PlayerAudioControllerAdapter>(*engineAudio);
        effects.forward = [this](float gain, int bus) { engineAudio->setVolume(gain, bus); };

        HVSoundController::Options options;
        options.defaults = defaults.get();
        options.playerServices.player.audioEngine = adapter.get();
        options.playerServices.viewController = &effects;
        options.alerts = std::make_shared<RecordingSoundAlerts>();
        options.shortcuts = binder;
        library = std::make_unique<HVSoundController>(options);
        ASSERT_FALSE(library->sounds().empty());

        SoundsWindowController::Wiring sounds;
        sounds.library = library.get();
        sounds.viewController = &effects;
        sounds.hotKeys = &hotKeys;
        window = std::make_unique<SoundsWindowController>(sounds, *defaults);
        hotKeys.window = window.get();

        AudioControlsWindowController::Wiring mixerWiring;
        mixerWiring.meterLevel = [this](int bus, int channel) { return engineAudio->getMeterLevel(bus, channel); };
        mixer = std::make_unique<AudioControlsWindowController>(*controller, mixerWiring, *defaults);
        mixer->window()->show();
        mixer->startMetering();
        window->window()->show();
    }
    void TearDown() override {
        if (library && library->soundEffectPlayer()) library->soundEffectPlayer()->stopCurrentSound(true);
        window.reset();
        library.reset();
        mixer.reset();
        if (engineAudio) engineAudio->stopAudio();
        engineAudio.reset();
    }
    bool effectsMeterMoves() {
        return pumpUntil([&] { return mixer->effectsSlider()->vuMeterLevel() > hvMeterSegments(-60); });
    }
    bool effectsMeterSilent() {
        return pumpUntil([&] { return mixer->effectsSlider()->vuMeterLevel() <= hvMeterSegments(-100); });
    }

    static std::vector<std::string> titles(const HVOutlineItemList& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item->title());
        return out;
    }
    // Files dragged from the desktop and dropped on the list just above `row`.
    bool dropAbove(int row, const std::vector<std::filesystem::path>& files) {
        QTreeView* outline = window->outlineView();
        const QRect rect = outline->visualRect(outline->model()->index(row, 0));
        const QPoint at(rect.center().x(), rect.top() + 1);
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &move);
        if (!move.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &drop);
        return drop.isAccepted();
    }

    RecordingAudioDelegate delegate;
    std::unique_ptr<AudioController> engineAudio;
    std::unique_ptr<PlayerAudioControllerAdapter> adapter;
    SoundsFakeViewController effects;
    std::shared_ptr<RecordingShortcutBinder> binder = std::make_shared<RecordingShortcutBinder>();
    std::unique_ptr<HVSoundController> library;
    SoundHotKeys hotKeys;
    std::unique_ptr<SoundsWindowController> window;
    std::unique_ptr<AudioControlsWindowController> mixer;
};

// The window, made at start, applies the stored effects level, full when it
// was never set: the effect players play at that level.
TEST_F(SoundsWindowOnTheServer, TheWindowAppliesTheStoredEffectsLevelFullWhenNeverSet) {
    EXPECT_EQ(effects.levelsOf(6), std::vector<float>{1.0f});
    defaults->setDouble("volumebus_6", 0.4);
    SoundsWindowController::Wiring sounds;
    sounds.library = library.get();
    sounds.viewController = &effects;
    auto another = std::make_unique<SoundsWindowController>(sounds, *defaults);
    ASSERT_EQ(effects.levelsOf(6).size(), 2u);
    EXPECT_FLOAT_EQ(effects.levelsOf(6).back(), 0.4f);
    EXPECT_FLOAT_EQ(effects.effectsVolume(), 0.4f);
}

TEST_F(SoundsWindowOnTheServer, APlayButtonPlaysTheSoundIntoTheEffectsMeterAndStopSilencesIt) {
    const HVOutlineItemRef sound = library->treeItems().front();
    ASSERT_TRUE(effectsMeterSilent());
    EXPECT_FALSE(window->stopButton()->isEnabled());
    QTest::mouseClick(window->playButton(sound), Qt::LeftButton);
    EXPECT_TRUE(effectsMeterMoves()) << mixer->effectsSlider()->vuMeterLevel();
    EXPECT_EQ(window->rowState(sound).image, "speaker3");
    EXPECT_EQ(window->selectedItems(), HVOutlineItemList{sound});
    EXPECT_TRUE(window->stopButton()->isEnabled());
    keepScreenshot(window->window(), "sounds_window.png");

    QTest::mouseClick(window->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(effectsMeterSilent()) << mixer->effectsSlider()->vuMeterLevel();
}

TEST_F(SoundsWindowOnTheServer, DroppedFilesKeepTheirOrderAndDeletingThePlayingSoundStopsIt) {
    const auto folder = std::filesystem::temp_directory_path() / ("hv_sound_drops_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> files;
    for (const char* name : {"One.wav", "Two.wav", "Three.wav"}) {
        files.push_back(folder / name);
        writeToneWav(files.back(), {{440, 3.0}}, 0.4);
    }
    const HVOutlineItemList before = library->treeItems();
    ASSERT_GE(before.size(), 2u);
    // A text file among them: the drop is refused.
    std::ofstream(folder / "notes.txt") << "no sound";
    EXPECT_FALSE(dropAbove(1, {files[0], folder / "notes.txt"}));

    ASSERT_TRUE(dropAbove(1, files));
    std::vector<std::string> expected = titles(before);
    expected.insert(expected.begin() + 1, {"One.wav", "Two.wav", "Three.wav"});
    EXPECT_EQ(titles(library->treeItems()), expected);
    std::vector<std::string> saved;
    for (const Value& record : defaults->objectForKey("sounds")) saved.push_back(record.value("title", ""));
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(window->undoManager()->undoActionName(), "Add Sound");
    keepScreenshot(window->window(), "sounds_window_drops.png");

    const HVOutlineItemRef one = library->treeItems()[1], two = library->treeItems()[2];
    const HVOutlineItemRef three = library->treeItems()[3];
    QTest::mouseClick(window->playButton(two), Qt::LeftButton);
    ASSERT_EQ(library->soundEffectPlayer()->currentSound(), two);
    EXPECT_TRUE(effectsMeterMoves()) << mixer->effectsSlider()->vuMeterLevel();
    // Deleting another sound leaves it playing; deleting it stops it.
    window->setSelectedItems({three});
    QTest::mouseClick(window->trashButton(), Qt::LeftButton);
    EXPECT_EQ(library->soundEffectPlayer()->currentSound(), two);
    EXPECT_EQ(window->undoManager()->undoActionName(), "Delete Sound");
    window->setSelectedItems({two});
    QTest::mouseClick(window->trashButton(), Qt::LeftButton);
    // It fades out.
    EXPECT_TRUE(pumpUntil([&] { return library->soundEffectPlayer()->currentSound() == nullptr; }));
    EXPECT_TRUE(effectsMeterSilent()) << mixer->effectsSlider()->vuMeterLevel();
    // Undo puts it back where it was, selected.
    window->undoManager()->undo();
    EXPECT_EQ(library->treeItems()[2], two);
    EXPECT_EQ(window->selectedItems(), HVOutlineItemList{two});
    EXPECT_EQ(library->treeItems()[1], one);
    std::filesystem::remove_all(folder);
}

TEST_F(SoundsWindowOnTheServer, ANewGroupIsUndoneAndRedoneAsTheSameGroup) {
    window->setSelectedItems({});
    QTest::mouseClick(window->window()->findChild<QPushButton*>("newFolder"), Qt::LeftButton);
    const HVOutlineItemList items = library->treeItems();
    ASSERT_TRUE(items.back()->group());
    const HVOutlineItemRef group = items.back();
    EXPECT_EQ(group->title(), "New Group");
    EXPECT_EQ(window->undoManager()->undoActionName(), "Add New Group");
    window->undoManager()->undo();
    EXPECT_EQ(library->treeItems().size(), items.size() - 1);
    window->undoManager()->redo();
    ASSERT_EQ(library->treeItems().size(), items.size());
    EXPECT_EQ(library->treeItems().back(), group);
}

TEST_F(SoundsWindowOnTheServer, AShortcutRecordedInThePopoverPlaysTheSound) {
    const HVOutlineItemList sounds = library->treeItems();
    ASSERT_GE(sounds.size(), 2u);
    const HVOutlineItemRef sound = sounds[1];
    QTest::mouseClick(window->gearButton(sound), Qt::LeftButton);
    HVSoundPopoverViewController& popover = window->optionsPopover();
    ASSERT_TRUE(popover.showing());
    EXPECT_EQ(popover.sound(), sound);
    keepScreenshot(popover.popover(), "sound_popover.png");

    QTest::keyClick(popover.customShortcutView(), Qt::Key_F5, Qt::ShiftModifier);
    // The recorder ends its recording a moment after the last key.
    ASSERT_TRUE(pumpUntil([&] { return defaults->hasStoredValue("MASHOTKEY_" + sound->uuid()); }));
    const Value stored = defaults->objectForKey("MASHOTKEY_" + sound->uuid());
    EXPECT_EQ(stored, Value({{"keyCode", 96}, {"modifierFlags", 1 << 17}})) << stored.dump();
    popover.closeIt();
    ASSERT_TRUE(pumpUntil([&] { return library->soundKeys().count("shift96") > 0; }));
    EXPECT_EQ(popover.lastSound(), sound);
    EXPECT_EQ(window->hotKeyLabel(sound)->text(), QStringLiteral("Shift+F5"));
    EXPECT_EQ(window->hotKeyLabel(sound)->font().pointSize(), 8);

    window->outlineView()->setFocus();
    QTest::keyClick(window->outlineView(), Qt::Key_F5, Qt::ShiftModifier);
    ASSERT_TRUE(library->soundEffectPlayer()->currentSound());
    EXPECT_EQ(library->soundEffectPlayer()->currentSound()->uuid(), sound->uuid());
    EXPECT_TRUE(effectsMeterMoves()) << mixer->effectsSlider()->vuMeterLevel();
    // Another key plays nothing new.
    QTest::keyClick(window->outlineView(), Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(library->soundEffectPlayer()->currentSound()->uuid(), sound->uuid());
}

TEST_F(SoundsWindowOnTheServer, AltClickingAddAppendsTheBuiltInSoundsAgain) {
    const HVOutlineItemList before = library->treeItems();
    ASSERT_EQ(before.size(), 6u);
    QTest::mouseClick(window->newButton(), Qt::LeftButton, Qt::AltModifier);
    const HVOutlineItemList after = library->treeItems();
    ASSERT_EQ(after.size(), 12u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(after[i], before[i]);
        EXPECT_EQ(after[6 + i]->title(), before[i]->title());
        EXPECT_NE(after[6 + i]->uuid(), before[i]->uuid());
    }
    EXPECT_EQ(window->outlineView()->model()->rowCount(), 12);
    EXPECT_EQ(defaults->objectForKey("sounds").size(), 12u);  // saved
}

}  // namespace
}  // namespace hv::test
