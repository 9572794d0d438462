#pragma once
// The studio program driven as a user drives it, for tests of whole roads:
// started on the peers' display with their sound server and keyring, its
// terms, the bar under the preview and its buttons found in screenshots by
// colour, the destination pop-up, its log, and its end.
#include <QImage>
#include <QRect>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/StudioProcess.h"

namespace hv::test {

// The main button's and the pause button's blue; the end message's OK is the same.
inline bool isThatBlue(QRgb c) { return std::abs(qRed(c) - 73) < 30 && std::abs(qGreen(c) - 124) < 30 && qBlue(c) > 215; }
// The counter's and the destination menus' dark backgrounds (the preview is black).
inline bool isDarkGrey(QRgb c) {
    return qRed(c) >= 30 && qRed(c) <= 60 && std::abs(qRed(c) - qGreen(c)) < 6 && std::abs(qRed(c) - qBlue(c)) < 6;
}

// A colour of the mixer's level meter (its green segments).
inline bool isMeterGreen(QRgb c) {
    return std::abs(qRed(c) - 30) < 12 && std::abs(qGreen(c) - 198) < 12 && std::abs(qBlue(c) - 37) < 12;
}
// How many pixels of `shot` match.
inline int pixelsLike(const QImage& shot, bool (*match)(QRgb)) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) n += match(shot.pixel(x, y)) ? 1 : 0;
    return n;
}
// Boxes of the pixels that match, within `area`, told apart by gaps of more
// than `gap` columns; left to right.
inline std::vector<QRect> boxesOf(const QImage& shot, QRect area, bool (*match)(QRgb), int gap = 6) {
    area = area.intersected(shot.rect());
    std::vector<QRect> boxes;
    QRect current;
    int lastColumn = -100;
    for (int x = area.left(); x <= area.right(); ++x) {
        int top = -1, bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (match(shot.pixel(x, y))) {
                if (top < 0) top = y;
                bottom = y;
            }
        if (top < 0) continue;
        if (x - lastColumn > gap) {
            if (current.isValid() && current.width() > 8) boxes.push_back(current);
            current = QRect(x, top, 1, bottom - top + 1);
        } else {
            current = current.united(QRect(x, top, 1, bottom - top + 1));
        }
        lastColumn = x;
    }
    if (current.isValid() && current.width() > 8) boxes.push_back(current);
    return boxes;
}

class StudioDriving : public StudioProcessTest {
protected:
    void SetUp() override {
        StudioProcessTest::SetUp();
        if (IsSkipped()) return;
        if (!usePeersSoundAndKeyring()) GTEST_SKIP() << "needs the sound server and keyring of tools/peers";
    }

    // The main window once the studio runs, in front.
    void startStudio() {
        studio = launch();
        ASSERT_TRUE(studio->started());
        ASSERT_TRUE(waitUntil([&] { return logHas("studio running"); }, 90)) << log();
        window = waitForWindow("Halvo Vida");
        ASSERT_FALSE(window.empty());
    }
    void acceptTerms() {
        const std::string terms = waitForWindow("Terms of Use");
        ASSERT_FALSE(terms.empty()) << log();
        ASSERT_NO_FATAL_FAILURE(
            pressKeys(terms, {"Return"}, [&] { return windowNamed("Terms of Use").empty(); }, "the terms' OK"));
    }

    // One empty scene on air, the terms accepted and no tool window open, with `extra` on top.
    void writeStudioSettings(const Value& extra = Value::object()) {
        std::filesystem::create_directories(defaultsFile().parent_path());
        UserDefaults file(defaultsFile());
        const std::string scene = "11111111-1111-4111-8111-111111111111";
        Value defaults = {
            {"EULA_AGREED", true},
            {"SHOW_LEVELS", false},
            {"SHOW_EFFECTS", false},
            {"SHOW_Overlay", false},
            {"SHOW_Scene", false},
            {"SHOW_COMMENTS", false},
            {"SCENES", Value::array({{{"UUID", scene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", scene},
        };
        defaults.update(extra);
        for (const auto& [key, value] : defaults.items()) file.setObject(key, value);
        file.synchronize();
    }
    // A folder for recordings under the home, made (for RECORD_FOLDER).
    std::filesystem::path recordingsFolder() {
        const std::filesystem::path folder = home / "Recordings";
        std::filesystem::create_directories(folder);
        return folder;
    }
    // The process listening on this home's socket of a helper's `service`, or
    // -1 (asked of the kernel: a connection would count as one of its clients).
    pid_t helperListening(const std::string& service) {
        const std::string socket = (home / "run/halvovida" / (service + ".sock")).string();
        std::istringstream lines(run({"ss", "-Hxlp"}).standardOutput);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(socket + " ");
            const auto pid = line.find("pid=");
            if (at != std::string::npos && pid != std::string::npos) return std::atoi(line.c_str() + pid + 4);
        }
        return -1;
    }

    // The bar under the preview: the client area's lowest rows that are not
    // black. Under a preview that is not black, the rows of the bar's own
    // colour (its lowest right pixel's).
    QRect bar(const QImage& shot) {
        const QRect g = geometryOf(window);
        const int column = g.right() - 4;
        int bottomOfPreview = g.bottom();
        while (bottomOfPreview > g.top() && qGray(shot.pixel(column, bottomOfPreview)) > 20) --bottomOfPreview;
        if (g.bottom() - bottomOfPreview > g.height() / 2) {  // no black above the bar
            const QRgb barColour = shot.pixel(column, g.bottom());
            auto near = [&](QRgb c) {
                return std::abs(qRed(c) - qRed(barColour)) < 8 && std::abs(qGreen(c) - qGreen(barColour)) < 8 &&
                       std::abs(qBlue(c) - qBlue(barColour)) < 8;
            };
            bottomOfPreview = g.bottom();
            while (bottomOfPreview > g.top() && near(shot.pixel(column, bottomOfPreview))) --bottomOfPreview;
        }
        return QRect(g.left(), bottomOfPreview + 1, g.width(), g.bottom() - bottomOfPreview);
    }
    // The display with the main window in front.
    QImage frontShot() {
        activate(window);
        return screenshot();
    }
    // What `read` finds in a fresh screenshot each poll (kept in `shot`), once
    // it finds at least `count` rectangles and two screenshots in a row show
    // them in the same place. A rectangle read once from an early screenshot
    // may be the preview's dark grey before its first picture, or a place the
    // main window left as it grew for a row of details and moved up.
    std::vector<QRect> waitForSettled(const std::function<std::vector<QRect>(const QImage&)>& read,
                                      std::size_t count) {
        std::vector<QRect> found, before;
        waitUntil([&] {
            shot = frontShot();
            before = std::move(found);
            found = read(shot);
            return found.size() >= count && found == before;
        });
        return found;
    }
    // Waits for the boxes of a colour in the bar (or in `area`) to hold
    // still; when they do not come, the last screenshot is kept.
    std::vector<QRect> waitForBoxes(bool (*match)(QRgb), std::size_t count, QRect area = {}) {
        const std::vector<QRect> found = waitForSettled(
            [&](const QImage& picture) { return boxesOf(picture, area.isNull() ? bar(picture) : area, match); }, count);
        if (found.size() < count) keepShot("boxes-missing");
        return found;
    }
    // Keeps the last screenshot taken as an artefact of the test.
    void keepShot(const std::string& name) {
        const std::filesystem::path file = home / (name + ".png");
        if (shot.save(QString::fromStdString(file.string()))) keepArtifact(file);
    }
    // The menus' stack in `picture`: the dark bubble at the bar's left, a row
    // wider than tall (until the preview's first picture the preview is dark
    // grey too, and the bar and its bubble are found wrong); none otherwise.
    std::vector<QRect> menusStack(const QImage& picture) {
        const std::vector<QRect> stack = boxesOf(picture, bar(picture), isDarkGrey);
        if (stack.empty() || stack.front().width() <= stack.front().height()) return {};
        return {stack.front()};
    }
    // The labels of the menus' stack, left to right, found in the same
    // screenshot as the stack (the words of a label lie 9 columns apart,
    // labels 15 or more), once there are at least `count` and they hold
    // still: the log tells a menu is filled before the stack has shown its
    // pop-up and been painted again.
    std::vector<QRect> waitForMenuLabels(bool (*label)(QRgb), std::size_t count) {
        return waitForSettled(
            [&](const QImage& picture) {
                const std::vector<QRect> stack = menusStack(picture);
                return stack.empty() ? stack : boxesOf(picture, stack.front(), label, 12);
            },
            count);
    }
    // One click at `place`, then waits until a pop-up menu shows; keeps the
    // display, the window list and the log as `artifact` when none does.
    void clickForPopUp(QPoint place, const std::string& what, const std::string& artifact) {
        clickAt(place);
        if (waitUntil([&] { return popUpShown(); })) return;
        screenshot(artifact);
        FAIL() << "no menu after a click on " << what << " (the display: " << artifact << ".png)\n"
               << run({"xwininfo", "-root", "-children"}).standardOutput << log();
    }
    // Clicks the label `index` of the menus' stack (from the right when
    // negative: -1 the last) once `count` labels have settled, and waits until
    // its menu shows; keeps the display and the log as `artifact` when it does not.
    void openStackMenu(bool (*label)(QRgb), std::size_t count, int index, const std::string& artifact) {
        const std::vector<QRect> labels = waitForMenuLabels(label, count);
        if (labels.size() < count) screenshot(artifact);
        ASSERT_GE(labels.size(), count) << "labels in the menus' stack (the display: " << artifact << ".png)\n"
                                        << log();
        clickForPopUp(labels[std::size_t(index < 0 ? int(labels.size()) + index : index)].center(),
                      "label " + std::to_string(index) + " of the menus' stack", artifact);
    }
    // Waits for a line of the studio's log; without it, keeps a screenshot of the display.
    void waitForLog(const std::string& text, double seconds = kGenerousSeconds) {
        if (waitUntil([&] { return logHas(text); }, seconds)) return;
        screenshot("log-line-missing");
        FAIL() << "no \"" << text << "\" in\n" << log();
    }
    std::size_t logCount(const std::string& text) {
        const std::string all = log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // The menus' stack once it holds still (the destination pop-up while no
    // destination adds menus), or an empty rectangle.
    QRect waitForMenusStack() {
        const std::vector<QRect> stack = waitForSettled([&](const QImage& picture) { return menusStack(picture); }, 1);
        return stack.empty() ? QRect() : stack.front();
    }
    // Picks an item of the destination pop-up (the menus' stack at the bar's
    // left) with the keyboard, once the stack holds still and its menu shows.
    void pickDestination(const std::vector<std::string>& moves) {
        const QRect stack = waitForMenusStack();
        if (stack.isNull()) screenshot("destination-pop-up-missing");
        ASSERT_FALSE(stack.isNull()) << "no destination pop-up (the display: destination-pop-up-missing.png)\n" << log();
        ASSERT_NO_FATAL_FAILURE(clickForPopUp(stack.center(), "the destination pop-up", "destination-menu-missing"));
        screenshot("destination-menu");
        std::vector<std::string> all = moves;
        all.push_back("Return");
        ASSERT_NO_FATAL_FAILURE(
            pressKeysInMenu(all, [&] { return noPopUp(); }, "the destination menu's item"));
    }
    // The destination pop-up lists Facebook, Twitch, YouTube and Restream (the greyed
    // services the keyboard skips), then Custom Stream Key and Record Only; the
    // keyboard starts above the first item.
    static constexpr int kPlatformsListed = 4;
    void pickCustomStreamKey() { pickDestination(std::vector<std::string>(kPlatformsListed + 1, "Down")); }
    void pickRecordOnly() { pickDestination(std::vector<std::string>(kPlatformsListed + 2, "Down")); }
    // Destination pop-up ▸ Custom Stream Key ▸ the sheet, filled with the
    // server and the key, until the main button reads Go Vida.
    void enterStreamKey(const std::string& url, const std::string& key) {
        ASSERT_NO_FATAL_FAILURE(pickCustomStreamKey());
        const std::string sheet = waitForWindow("Stream Key");
        ASSERT_FALSE(sheet.empty()) << "no stream-key sheet\n" << log();
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet, url));
        ASSERT_NO_FATAL_FAILURE(pressKeys(
            sheet, {"Tab"}, [&] { return studioFocus().text.empty(); }, "Tab to the sheet's key field"));
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet, key));
        ASSERT_NO_FATAL_FAILURE(
            pressKeys(sheet, {"Return"}, [&] { return windowNamed("Stream Key").empty(); }, "the sheet's OK"));
        waitForLog("main button: \"Go Vida\"");
    }
    // Go Vida (Record where nothing streams): the blue button in the bar.
    void goVida() {
        std::vector<QRect> blue = waitForBoxes(isThatBlue, 1);
        ASSERT_FALSE(blue.empty());
        clickAt(blue.front().center());
        waitForLog("main button: \"Finish\"", 60);
    }
    // End: the main button asks once more ("End Broadcast"); the second click
    // ends, and the end message shows once the stop has drained.
    void endBroadcast() {
        std::vector<QRect> blue = waitForBoxes(isThatBlue, 1);
        ASSERT_FALSE(blue.empty());
        clickAt(blue.front().center());
        waitForLog("main button: \"End Broadcast\"");
        blue = waitForBoxes(isThatBlue, 1);
        ASSERT_FALSE(blue.empty());
        clickAt(blue.front().center());
        waitForLog("showing end message", 90);
    }
    // The finished movies under the home (none left in a working folder).
    std::vector<std::filesystem::path> finishedMovies() {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            if (entry.path().extension() == ".mov" &&
                entry.path().string().find(".inProgress.nosync") == std::string::npos)
                found.push_back(entry.path());
        return found;
    }
    void quit() {
        if (!studio) return;
        studio->kill(SIGTERM);
        EXPECT_TRUE(studio->wait(60).has_value());
    }

    std::unique_ptr<ChildProcess> studio;
    std::string window;
    QImage shot;
};

}  // namespace hv::test
