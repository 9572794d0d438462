// The text editor on the offscreen platform: real key and mouse events on
// its views and buttons, the texts and calls it hands its owner, and the
// styles it remembers.
#include "ui/windows/HVTextBoxWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/windows/EditorText.h"
#include "ui/windows/HalvoVidaTextView.h"
#include "ui/windows/TextBoxCountdown.h"

namespace hv::test {
namespace {

constexpr double kNow = 1797328835.0 - editor::kReferenceDate1970;  // 15 Dec 2026 10:00:35 UTC

struct Handed {
    std::string call;
    AttributedText text;
    image::Color bkgnd;
    std::uint64_t alignment = 0;
    std::string type;
    double endTime = 0;
    bool autostart = false, gotoNextScene = false;
    std::shared_ptr<HVOverlay> overlay{};
};

class RecordingOwner : public HVTextBoxOwner {
public:
    std::vector<int> levels;
    std::vector<Handed> handed;
    std::vector<std::shared_ptr<HVOverlay>> list;

    void setHUDWindowLevels(int level) override { levels.push_back(level); }
    void addTextOverlay(const AttributedText& text, const image::Color& bkgnd, bool, std::uint64_t alignment,
                        const std::string& type) override {
        handed.push_back({"addTextOverlay", text, bkgnd, alignment, type});
    }
    void setOverlayText(const AttributedText& text, const image::Color& bkgnd, std::uint64_t alignment,
                        const std::string& type, const std::shared_ptr<HVOverlay>& overlay) override {
        handed.push_back({"setOverlayText", text, bkgnd, alignment, type, 0, false, false, overlay});
    }
    void addCountdownOverlay(const AttributedText& text, const image::Color& bkgnd, bool, double endTime,
                             bool autostart, const std::string& type, bool gotoNextScene,
                             std::uint64_t alignment) override {
        handed.push_back({"addCountdownOverlay", text, bkgnd, alignment, type, endTime, autostart, gotoNextScene});
    }
    void setOverlayCountdown(const AttributedText& text, const image::Color& bkgnd, double endTime,
                             std::uint64_t alignment, bool autostart, const std::string& type, bool gotoNextScene,
                             const std::shared_ptr<HVOverlay>& overlay) override {
        handed.push_back(
            {"setOverlayCountdown", text, bkgnd, alignment, type, endTime, autostart, gotoNextScene, overlay});
    }
    std::shared_ptr<HVOverlay> itemWithUUID(const std::string& uuid) override {
        for (auto& o : list)
            if (o->uuid() == uuid) return o;
        return nullptr;
    }
};

class TextEditorSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    void SetUp() override {
        main.resize(900, 700);
        main.show();
        sheet = std::make_unique<HVTextBoxWindowController>(owner, defaults, [this] { return clock; });
        sheet->setMainWindow(&main);
    }
    void TearDown() override {
        if (sheet->isVisible()) sheet->textCancelClicked();
    }

    // Runs Qt's events until `done` (the hand-over comes 0.1 s after OK).
    static bool pumpUntil(const std::function<bool()>& done) {
        return waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        });
    }
    void screenshot(const char* name) {
        const std::filesystem::path file = home / name;
        sheet->grab().save(QString::fromStdString(file.string()));
        keepArtifact(file);
    }
    QPushButton* button(const QString& title) {
        for (auto* b : sheet->findChildren<QPushButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
    TextAttributes firstAttributes(HalvoVidaTextView* view) {
        return editor::attributedText(*view->document()).attributesAt(0);
    }

    TempDir home;
    UserDefaults defaults{home / "defaults.json"};
    RecordingOwner owner;
    QWidget main;
    double clock = kNow;
    std::unique_ptr<HVTextBoxWindowController> sheet;
};

TEST_F(TextEditorSheet, TypedTextGoesToTheOwnerAsANewTextAfterOK) {
    sheet->showTextBoxForOverlay(nullptr, false);
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->addButton()->text(), "Add");
    EXPECT_EQ(sheet->field()->toPlainText(), "Text");
    EXPECT_EQ(owner.levels, std::vector<int>{0});
    // "Text" starts selected: typing replaces it.
    QTest::keyClicks(sheet->field(), "ON AIR");
    screenshot("text-editor.png");
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return !owner.handed.empty(); }));
    const Handed& h = owner.handed.front();
    EXPECT_EQ(h.call, "addTextOverlay");
    EXPECT_EQ(h.text.utf8(), "ON AIR");
    EXPECT_EQ(h.type, "text");
    const TextAttributes a = h.text.attributesAt(0);
    EXPECT_EQ(a.fontSize, 48);
    EXPECT_EQ(editor::qColor(a.color), QColor(Qt::white));
    EXPECT_EQ(a.shadowRadius, 5.0) << "a new text carries the shadow";
    // The missing-settings defaults: box off, no colour stored: a clear box is handed over.
    EXPECT_EQ(h.bkgnd.alpha, 0);
    EXPECT_EQ(owner.levels, (std::vector<int>{0, 19}));
    EXPECT_TRUE(defaults.objectForKey("LAST_FONT").is_string());
    EXPECT_EQ(defaults.objectForKey("LAST_FRGND"), "#ffffffff");
}

TEST_F(TextEditorSheet, ReturnConfirmsShiftReturnBreaksTheLineAndEmptyTextKeepsTheSheetOpen) {
    sheet->showTextBoxForOverlay(nullptr, false);
    QTest::keyClicks(sheet->field(), "first");
    QTest::keyClick(sheet->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(sheet->field(), "second");
    EXPECT_EQ(sheet->field()->toPlainText(), "first\nsecond");
    // All white space: OK does nothing.
    QTextCursor all(sheet->field()->document());
    all.select(QTextCursor::Document);
    all.insertText("  \n  ");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.handed.empty());
    QTest::keyClicks(sheet->field(), "x");
    QTest::keyClick(sheet->field(), Qt::Key_Enter);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return !owner.handed.empty(); }));
    EXPECT_EQ(owner.handed.front().text.utf8(), "x") << "trimmed at both ends";
}

TEST_F(TextEditorSheet, PastedHtmlLosesHighlightsAndLinksInTheWholeText) {
    sheet->showTextBoxForOverlay(nullptr, false);
    // Text that was there before carries a highlight too.
    QTextCursor all(sheet->field()->document());
    all.select(QTextCursor::Document);
    QTextCharFormat marked;
    marked.setBackground(Qt::yellow);
    all.mergeCharFormat(marked);
    QTextCursor end(sheet->field()->document());
    end.movePosition(QTextCursor::End);
    sheet->field()->setTextCursor(end);
    auto* data = new QMimeData;
    data->setHtml("<span style='background-color:#ff0'>lit</span> <a href='https://example.invalid/'>link</a>");
    data->setText("lit link");
    QApplication::clipboard()->setMimeData(data);
    QTest::keyClick(sheet->field(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(sheet->field()->toPlainText(), "Textlit link");
    for (QTextBlock b = sheet->field()->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            EXPECT_FALSE(f.hasProperty(QTextFormat::BackgroundBrush)) << it.fragment().text().toStdString();
            EXPECT_FALSE(f.isAnchor()) << it.fragment().text().toStdString();
            EXPECT_TRUE(f.anchorHref().isEmpty()) << it.fragment().text().toStdString();
        }
    // One undo step takes the paste back whole.
    sheet->field()->undo();
    EXPECT_EQ(sheet->field()->toPlainText(), "Text");
}

TEST_F(TextEditorSheet, DefaultsMakeALeftAlignedWhiteHelveticaWithShadowAndHalfBlackBox) {
    sheet->showTextBoxForOverlay(nullptr, false);
    QTextCursor all(sheet->field()->document());
    all.select(QTextCursor::Document);
    QTextCharFormat red;
    red.setForeground(Qt::red);
    red.setFontPointSize(20);
    all.mergeCharFormat(red);
    editor::setAlignment(*sheet->field()->document(), 1);
    sheet->setTextFx(false);
    QPushButton* defaultsButton = button("Defaults");
    ASSERT_TRUE(defaultsButton);
    QTest::mouseClick(defaultsButton, Qt::LeftButton);
    const TextAttributes a = firstAttributes(sheet->field());
    EXPECT_EQ(a.fontName, "Helvetica");
    EXPECT_EQ(a.fontSize, 48);
    EXPECT_EQ(editor::qColor(a.color), QColor(Qt::white));
    EXPECT_EQ(a.shadowRadius, 5.0);
    EXPECT_EQ(editor::alignmentAt(*sheet->field()->document(), 0), 0u);
    EXPECT_TRUE(sheet->bkgnd());
    ASSERT_TRUE(sheet->bkgndColor());
    EXPECT_EQ(sheet->bkgndColor()->name(QColor::HexArgb), "#80000000");
    // The box is drawn behind the text: the field's picture holds dark pixels at its left.
    sheet->field()->setStyleSheet("background: white");
    QCoreApplication::processEvents();
    const QImage picture = sheet->field()->viewport()->grab().toImage();
    EXPECT_LT(qGray(picture.pixel(8, 20)), 200) << "the box";
    EXPECT_GT(qGray(picture.pixel(picture.width() - 8, 20)), 240) << "no box beyond the text";
    screenshot("text-editor-defaults.png");
}

TEST_F(TextEditorSheet, OKOnAOneLineCommentStoresTheThirdCharactersStyleUnderTheCommentKeys) {
    defaults.setObject("LAST_FONT_COMMENT_TITLE", "Helvetica,30,-1,5,400,0,0,0,0,0,0,0,0,0,0,1");
    defaults.setObject("LAST_FRGND_COMMENT_TITLE", "#ff00ff00");
    auto comment = HVOverlay::initWithText(AttributedText::fromUtf8("x"), std::nullopt, 0);
    ASSERT_TRUE(comment);
    comment->setIsComment(true);
    TextAttributes avatar;
    avatar.attachment = std::make_shared<TextAttachment>(TextAttachment{QImage(8, 8, QImage::Format_ARGB32), {}});
    TextAttributes words;
    words.fontName = "DejaVu Sans";
    words.fontSize = 30;
    words.color = {0, 0, 1, 1};
    AttributedText text;
    text.append(u"\uFFFC", avatar);
    text.append(u" ", words);
    text.append(u"nice stream", words);
    comment->setText(text);
    owner.list.push_back(comment);
    sheet->showTextBoxForOverlay(comment, false);
    EXPECT_EQ(sheet->addButton()->text(), "Save");
    EXPECT_TRUE(sheet->isComment());
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !owner.handed.empty(); }));
    EXPECT_EQ(owner.handed.front().call, "setOverlayText");
    EXPECT_EQ(defaults.objectForKey("LAST_FRGND_COMMENT"), "#ff0000ff");
    EXPECT_NE(defaults.objectForKey("LAST_FONT_COMMENT").get<std::string>().find("DejaVu Sans,30"), std::string::npos);
    EXPECT_TRUE(defaults.objectForKey("LAST_FONT_COMMENT_TITLE").is_null());
    EXPECT_TRUE(defaults.objectForKey("LAST_FRGND_COMMENT_TITLE").is_null());
    EXPECT_TRUE(defaults.objectForKey("LAST_FONT").is_null()) << "a comment leaves the overlays' style alone";
    EXPECT_EQ(defaults.boolForKey("USE_BKGND_COMMENT"), false);
}

TEST_F(TextEditorSheet, NewCountdownsPreviewAndHandOverTheirStyle) {
    sheet->showTextBoxForOverlay(nullptr, true);
    EXPECT_EQ(sheet->endLabel(), "Duration:");
    EXPECT_EQ(sheet->datePicker()->text(), "00:10:00");
    EXPECT_EQ(sheet->countdownField()->toPlainText(), "10:00");
    EXPECT_EQ(sheet->previewInterval(), 0.25);
    clock += 61;
    sheet->updateCountdown();
    EXPECT_EQ(sheet->countdownField()->toPlainText(), "8:59");
    // Date and time: ten minutes ahead on the minute.
    sheet->setCountdownStyle(editor::kStyleDateTime);
    EXPECT_EQ(sheet->endLabel(), "End Time:");
    EXPECT_EQ(sheet->countdownDate(), std::floor((clock + 600) / 60) * 60);
    sheet->setCountdownStyle(editor::kStyleUp);
    EXPECT_NEAR(*sheet->previewInterval(), 0.0333, 1e-3);
    clock += 3725.5;
    sheet->updateCountdown();
    EXPECT_EQ(sheet->countdownField()->toPlainText(), "1:02:05.50");
    screenshot("countdown-editor.png");
    sheet->setCountdownStyle(editor::kStyleFixed);
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->previewInterval()) << "the preview stops with the sheet";
    ASSERT_TRUE(pumpUntil([&] { return !owner.handed.empty(); }));
    const Handed& h = owner.handed.front();
    EXPECT_EQ(h.call, "addCountdownOverlay");
    EXPECT_EQ(h.type, "fixed");
    EXPECT_EQ(std::fmod(h.endTime, 86400.0), 600.0);
    EXPECT_TRUE(h.autostart);
    EXPECT_EQ(h.alignment, 2u);
    EXPECT_EQ(h.text.utf8(), "10:00");
    EXPECT_EQ(h.text.attributesAt(0).fontSize, 72);
}

TEST_F(TextEditorSheet, AFixedCountdownKeepsItsEndTimeInEveryTimeZone) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Chatham"}) {
        setenv("TZ", zone, 1);
        tzset();
        owner.handed.clear();
        auto countdown = HVOverlay::initWithText(AttributedText::fromUtf8("5:00"), std::nullopt, 2);
        ASSERT_TRUE(countdown);
        const double endTime = 1797292800.0 - editor::kReferenceDate1970 + 300;  // a whole day + 5 minutes
        countdown->setIsCountdown(true);
        countdown->setText(AttributedText::fromUtf8("5:00"), std::nullopt, endTime, true, false, "fixed", 2);
        owner.list = {countdown};
        sheet->showTextBoxForOverlay(countdown, false);
        ASSERT_TRUE(sheet->isCountdown());
        EXPECT_EQ(sheet->datePicker()->text(), "00:05:00") << zone;
        EXPECT_EQ(sheet->countdownField()->toPlainText(), "5:00") << zone;
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return !owner.handed.empty(); })) << zone;
        EXPECT_EQ(owner.handed.front().call, "setOverlayCountdown");
        EXPECT_EQ(std::fmod(owner.handed.front().endTime, 86400.0), 300.0) << zone;
    }
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace hv::test
