// The overlay record in its three forms, the blobs it carries (text, its
// pictures, the background colour, the point), the files an overlay keeps in
// the overlay folder, the checks on dropped movies and the list row.
#include "scenes/model/HVOverlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/foundation/Dispatch.h"
#include "scenes/model/RTFText.h"
#include "tests/support/LogLines.h"
#include "tests/support/OverlayMovies.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"

namespace hv {
namespace {

using test::OverlaysFakeCanvas;
using test::OverlaysFakeViewController;

// Drives overlays through their records and files: the tests build them from dictionaries,
// pictures, movies, texts and addresses, then compare getters, saved records and bytes on disk.
// Many expected numbers rest on the fixture's backing scale of 1.5, and the fake controller both
// steers the code, through its aspect and avatar setting, and collects the errors and lock notes
// it is shown. Small helpers write the source files into a temporary directory. The site icon test
// swaps the process-wide fetcher and has to put it back before it ends.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened reads as an
    // empty string, so a check such as isPNG fails on it without an exception.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// QImage's comparison takes the format into account, so pictures read back are converted to this
// same ARGB32 before they are compared with one made here.
QImage solid(int w, int h, QColor colour) {
    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(colour);
    return picture;
}

std::filesystem::path writePicture(const std::filesystem::path& path, const QImage& picture, const char* format) {
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), format)) << path;
    return path;
}

// Wraps the bytes as a binary value, the form in which records hold "TextData" and "Bkgnd", and
// not as a string.
Value blob(const std::string& bytes) { return Value::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

// A 1 × 1 GIF (Qt writes none).
const std::string kTinyGIF(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00\x21\xf9\x04\x01\x00\x00"
    "\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

bool isPNG(const std::string& bytes) { return bytes.rfind("\x89PNG", 0) == 0; }
bool isTIFF(const Value& element) {
    if (!element.is_binary()) return false;
    const Value::binary_t& b = element.get_binary();
    // A TIFF starts with "II" or "MM" for its byte order, then the number 42 in two bytes: low
    // byte first puts it at index 2, high byte first at index 3. The size check keeps the indexes
    // in range.
    return b.size() > 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42) || (b[0] == 'M' && b[1] == 'M' && b[3] == 42));
}

// A one-page PDF, written by hand.
std::string tinyPDF() {
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
           "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
           "trailer<</Root 1 0 R>>\n%%EOF\n";
}

// The studio of these tests: a 1920 × 1080 program at backing scale 1.5.
class OverlayRecordTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so a changed aspect or avatar setting does
    // not reach the next one.
    OverlaysFakeViewController main{{1920, 1080}, 1.5f};
    OverlaysFakeCanvas canvas{1920, 1080, 1.5f};
    test::TempDir dir;
};

// "Width3" counts as it stands. In "Width2" the values 400 and 800 stand for no choice and give
// -1, not the 800 × 1.5 = 1200 that the "Width" beside it would suggest. "Width" alone is
// multiplied by the backing scale: 200 × 1.5 = 300. With no key at all the width is 0, which
// differs from the unset -1.
TEST_F(OverlayRecordTest, WidthKeysFollowTheirAgeRules) {
    struct Case {
        const char* what;
        Value keys;
        float width;
    } cases[] = {
        {"\"Width3\" 400 is a width of 400", {{"Width3", 400}}, 400},
        {"\"Width3\" wins over the older keys", {{"Width3", 250}, {"Width2", 300}, {"Width", 100}}, 250},
        {"\"Width2\" 800 and \"Width\" 800 are unset", {{"Width2", 800}, {"Width", 800}}, -1},
        {"\"Width2\" 400 alone is unset", {{"Width2", 400}, {"Width", 400}}, -1},
        {"\"Width2\" is in render pixels", {{"Width2", 300}}, 300},
        {"\"Width\" is in canvas units", {{"Width", 200}}, 300},
        {"no width key: as wide as the text", Value::object(), 0},
    };
    for (const Case& c : cases) {
        Value record = c.keys;
        record["UUID"] = "W";
        HVOverlayRef overlay = HVOverlay::initWithDictionary(record);
        ASSERT_NE(overlay, nullptr) << c.what;
        EXPECT_FLOAT_EQ(overlay->width(), c.width) << c.what;
    }
}

TEST_F(OverlayRecordTest, PlainCopyAndJSONFormsCarryWhatEachIsFor) {
    auto picture = writePicture(dir / "logo.png", solid(40, 20, Qt::red), "PNG");
    HVOverlayRef overlay = HVOverlay::initWithFile(picture.string());
    ASSERT_NE(overlay, nullptr);
    // The lock, text and background are set so that the record has something to carry over into
    // the copy and something to leave out of the JSON form.
    overlay->setLocked(true);
    overlay->setText(AttributedText::fromUtf8("caption"));
    overlay->setBkgndColor(image::Color{0, 0, 0, 0.5});

    const Value plain = overlay->dictionary();
    EXPECT_EQ(plain["UUID"], overlay->uuid());
    EXPECT_NEAR(plain["DateAdded"].get<double>(), overlay->dateAdded().value(), 1e-6);
    EXPECT_EQ(plain["Visible"], true);
    EXPECT_TRUE(plain["TextData"].is_binary());
    EXPECT_EQ(plain["Children"], Value::array());

    // A shown overlay that hides itself is stored hidden.
    overlay->setTransient(true);
    EXPECT_EQ(overlay->dictionary()["Visible"], false);
    overlay->setTransient(false);

    // The clock is read in whole seconds, so the check below allows one second of slack.
    const double before = double(std::time(nullptr));
    // With true the record describes a new overlay: its own UUID, a new date and its own cache
    // file with the same bytes. Settings such as the lock are carried over.
    const Value copy = overlay->dictionary(true);
    EXPECT_NE(copy["UUID"], overlay->uuid());
    EXPECT_EQ(copy["UUID"].get<std::string>().size(), 36u);
    EXPECT_GE(copy["DateAdded"].get<double>(), before - 1);
    EXPECT_EQ(copy["Locked"], true);
    const std::string copied = copy["CachePath"];
    EXPECT_NE(copied, overlay->cachePath());
    EXPECT_EQ(std::filesystem::path(copied).parent_path(), HVOverlay::cacheDirectoryPath());
    EXPECT_EQ(fileBytes(copied), fileBytes(overlay->cachePath())) << "a copy shares no file with its source";

    const Value json = overlay->dictionaryJSON();
    for (const char* key : {"DateAdded", "TextData", "Attachments", "Bkgnd"}) EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_NO_THROW(json.dump());
    // Unlike the copy, the JSON form names the overlay's own cache file.
    EXPECT_EQ(json["CachePath"], overlay->cachePath());

    // Groups stop after "Visible"; an empty group has no JSON record at all.
    auto group = HVOutlineItem::folderNamed<HVOverlay>("Lower thirds");
    group->setExpanded(true);
    Value groupRecord = group->dictionary();
    std::vector<std::string> keys;
    for (auto it = groupRecord.begin(); it != groupRecord.end(); ++it) keys.push_back(it.key());
    // The match is on the exact set of keys, so a key added to group records, "Children" included,
    // fails here.
    EXPECT_THAT(
        keys, ::testing::UnorderedElementsAre("title", "UUID", "Locked", "Group", "Expanded", "DateAdded", "Visible"));
    EXPECT_TRUE(group->dictionaryJSON().is_null());
    group->childrenArray()->append(overlay);
    EXPECT_EQ(group->dictionaryJSON()["Children"].size(), 1u);
    // The children of a group are written in the JSON form too, not in the plain one.
    EXPECT_FALSE(group->dictionaryJSON()["Children"][0].contains("DateAdded"));
}

TEST_F(OverlayRecordTest, ReadingFillsTheGapsOfOlderRecords) {
    // A record with little in it: the file name serves as title, the date stays unset, and the
    // rest falls back to alpha 0, ticker speed 0.5 and hidden.
    HVOverlayRef named = HVOverlay::initWithDictionary({{"UUID", "A"}, {"FileName", "old.png"}});
    EXPECT_EQ(named->title(), "old.png");
    EXPECT_EQ(named->uuid(), "A");
    EXPECT_FALSE(named->dateAdded());
    EXPECT_FLOAT_EQ(named->alpha(), 0);
    EXPECT_FLOAT_EQ(named->tickerSpeed(), 0.5f);
    EXPECT_FALSE(named->visible());
    // The file name is a stand-by and loses to a stored title.
    EXPECT_EQ(HVOverlay::initWithDictionary({{"title", "new"}, {"FileName", "old"}})->title(), "new");
    EXPECT_FALSE(HVOverlay::initWithDictionary({{"title", "x"}})->uuid().empty()) << "its own UUID";

    struct Web {
        const char* stored;
        const char* loaded;
    } webs[] = {{"example.com/clock", "https://example.com/clock"},
                {"http://example.com/a", "http://example.com/a"},
                {"https://example.com/b", "https://example.com/b"}};
    for (const Web& w : webs) {
        HVOverlayRef web = HVOverlay::initWithDictionary({{"UUID", "W"}, {"WebURL", w.stored}, {"WebWidth", 640}});
        EXPECT_EQ(web->webURL(), w.loaded);
        EXPECT_EQ(web->webWidth(), 640);
    }
    // The web keys count only with "WebURL".
    EXPECT_EQ(HVOverlay::initWithDictionary({{"UUID", "W"}, {"WebWidth", 640}})->webWidth(), 0);

    // A movie without a cache path gets a fresh name for its thumbnail.
    HVOverlayRef movie = HVOverlay::initWithDictionary({{"UUID", "M"}, {"IsMovie", true}});
    EXPECT_EQ(std::filesystem::path(movie->cachePath()).parent_path(), HVOverlay::cacheDirectoryPath());
    // The fresh name has no extension, as there is no source file here to take one from.
    EXPECT_EQ(std::filesystem::path(movie->cachePath()).extension(), "");
}

TEST_F(OverlayRecordTest, BlobsRoundTripPairingPicturesWithTheirPlaces) {
    TextAttributes big;
    big.fontName = "Helvetica";
    big.fontSize = 40;
    big.bold = true;
    big.color = {1, 1, 1, 1};
    big.shadowRadius = 5.0;
    // The picture places are the U+FFFC characters, counted in UTF-16 units: index 0, index 6
    // after "Ann" and its line break, and index 13 after "says". Index 3, used further down, lies
    // inside "Ann".
    AttributedText text(u"\uFFFC Ann\n\uFFFC says \uFFFC hi", big);
    const QImage red = solid(8, 8, Qt::red), blue = solid(6, 3, Qt::blue);
    text.setAttachment(0, std::make_shared<TextAttachment>(TextAttachment{red}));
    // An attachment with a null image stands for a picture whose data could not be had.
    text.setAttachment(6, std::make_shared<TextAttachment>(TextAttachment{QImage()}));  // went missing
    text.setAttachment(13, std::make_shared<TextAttachment>(TextAttachment{blue}));
    HVOverlayRef overlay = HVOverlay::initWithText(text, image::Color{0.25, 0.5, 0.75, 0.5}, 2);
    // Saved points are divided by the backing scale: (150, 75) / 1.5 gives the "{100, 50}"
    // expected in the record, and loading multiplies it back.
    overlay->setStoredPoint({150, 75});
    overlay->setIsComment(true);
    ASSERT_TRUE(overlay->hasTextAttachments());

    const Value record = overlay->dictionary();
    ASSERT_EQ(record["Attachments"].size(), 3u);
    EXPECT_TRUE(isTIFF(record["Attachments"][0]));
    // The word holds the second place. Without it the blue picture would be second in the list and
    // land at index 6 on loading.
    EXPECT_EQ(record["Attachments"][1], "missing");
    EXPECT_TRUE(isTIFF(record["Attachments"][2]));
    const Value::binary_t& rtf = record["TextData"].get_binary();
    EXPECT_EQ(std::string(rtf.begin(), rtf.begin() + 5), "{\\rtf") << "always RTF: the pictures travel beside it";
    const Value::binary_t& bkgnd = record["Bkgnd"].get_binary();
    // The colour is stored as readable text inside a binary value, with red, green, blue and alpha
    // in that order.
    EXPECT_EQ(std::string(bkgnd.begin(), bkgnd.end()), "{0.25, 0.5, 0.75, 0.5}");
    EXPECT_EQ(record["Point"], "{100, 50}");

    HVOverlayRef back = HVOverlay::initWithDictionary(record);
    const AttributedText restored = back->text();
    EXPECT_EQ(restored.string(), text.string());
    EXPECT_EQ(restored.attachmentPlaces(), (std::vector<std::size_t>{0, 13})) << "the missing one stays plain";
    EXPECT_EQ(restored.attributesAt(0).attachment->image.convertToFormat(QImage::Format_ARGB32), red);
    EXPECT_EQ(restored.attributesAt(13).attachment->image.convertToFormat(QImage::Format_ARGB32), blue);
    EXPECT_EQ(restored.attributesAt(3).fontSize, 40);
    EXPECT_TRUE(restored.attributesAt(3).bold);
    EXPECT_EQ(restored.attributesAt(3).shadowRadius, 5.0);
    EXPECT_TRUE(back->isText());
    EXPECT_TRUE(back->hasTextAttachments());
    EXPECT_EQ(back->bkgndColor()->blue, 0.75);
    EXPECT_EQ(back->bkgndColor()->alpha, 0.5);
    EXPECT_EQ(back->storedPoint().x, 150);
    EXPECT_EQ(back->storedPoint().y, 75);
    // Saved again, the pictures keep their places: the missing one still holds its own.
    Value again = back->dictionary();
    ASSERT_EQ(again["Attachments"].size(), 3u);
    EXPECT_EQ(again["Attachments"][1], "missing");
    EXPECT_EQ(
        QImage::fromData(again["Attachments"][2].get_binary().data(), int(again["Attachments"][2].get_binary().size()))
            .convertToFormat(QImage::Format_ARGB32),
        blue);
    // The pictures were compared above by their pixels; with them out of the way, the rest of the
    // two records has to be equal, the UUID and the date included.
    again.erase("Attachments");
    Value first = record;
    first.erase("Attachments");
    EXPECT_EQ(again, first);

    // More pictures than places: the extra ones are dropped; fewer: the rest stay plain.
    Value more = record;
    more["Attachments"].push_back(more["Attachments"][0]);
    // Four entries now face three places. Two pictures result, because the second entry is still
    // the missing one.
    EXPECT_EQ(HVOverlay::initWithDictionary(more)->text().attachmentPlaces().size(), 2u);
    Value fewer = record;
    // Pairing goes by order alone: the blue picture, once third, is now the sole entry and
    // therefore lands at index 0.
    fewer["Attachments"] = Value::array({record["Attachments"][2]});
    EXPECT_EQ(HVOverlay::initWithDictionary(fewer)->text().attachmentPlaces(), (std::vector<std::size_t>{0}));
}

// A picture on a text is stored as it was read, not encoded again at every
// save and load (which changed its bytes: its resolution and alpha tags); a
// picture that is no TIFF, or that changed, is stored as a new TIFF.
TEST_F(OverlayRecordTest, APictureOnATextIsStoredAsItWasReadUnlessItChanged) {
    AttributedText text(u"\uFFFC and \uFFFC", TextAttributes{});
    text.setAttachment(0, std::make_shared<TextAttachment>(TextAttachment{solid(4, 4, Qt::red)}));
    text.setAttachment(6, std::make_shared<TextAttachment>(TextAttachment{solid(3, 2, Qt::blue)}));
    Value record = HVOverlay::initWithText(text, std::nullopt, 1)->dictionary();
    ASSERT_TRUE(isTIFF(record["Attachments"][0]));
    // Bytes no writer of ours makes: a TIFF with data after its end, and a PNG.
    Value::binary_t tiff = record["Attachments"][0].get_binary();
    const std::string trailer = "written by another program";
    // The header's offsets lead a TIFF reader to the picture, so bytes after the end do not
    // disturb it. Encoding the picture again would lose them, which makes them a marker for bytes
    // kept as they were.
    tiff.insert(tiff.end(), trailer.begin(), trailer.end());
    record["Attachments"][0] = Value::binary(tiff);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(solid(3, 2, Qt::blue).save(&buffer, "PNG"));
    record["Attachments"][1] = Value::binary(std::vector<std::uint8_t>(png.begin(), png.end()));

    HVOverlayRef read = HVOverlay::initWithDictionary(record);
    ASSERT_EQ(read->text().attachmentPlaces().size(), 2u);
    Value saved = read->dictionary();
    EXPECT_EQ(saved["Attachments"][0].get_binary(), tiff) << "the TIFF was encoded again";
    EXPECT_TRUE(isTIFF(saved["Attachments"][1])) << "the PNG was stored as it came";
    // The TIFF made from the PNG is itself kept as read on the next round, so the list settles
    // after one save.
    const Value savedAgain = HVOverlay::initWithDictionary(saved)->dictionary();
    EXPECT_EQ(savedAgain["Attachments"], saved["Attachments"]) << "changed by a second save and load";

    // The first picture replaced: stored as a new TIFF of the new picture.
    AttributedText changed = read->text();
    // The new picture differs in size as well as colour, so leftover bytes of the old one cannot
    // pass for it.
    changed.setAttachment(0, std::make_shared<TextAttachment>(TextAttachment{solid(5, 5, Qt::green)}));
    read->setText(changed, std::nullopt);
    // Copied by value, because dictionary() returns a temporary and a reference into it would
    // dangle after this line.
    const Value::binary_t fresh = read->dictionary()["Attachments"][0].get_binary();
    EXPECT_NE(fresh, tiff);
    EXPECT_EQ(QImage::fromData(fresh.data(), int(fresh.size())).convertToFormat(QImage::Format_ARGB32),
              solid(5, 5, Qt::green));
}

TEST_F(OverlayRecordTest, BackgroundsInAnotherFormLoadWithoutOneAndSayWhy) {
    test::LogLines log;
    const char archive[] = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x07NSColor";
    // sizeof counts the zero that closes the literal, so one byte is taken off.
    const std::string archived(archive, sizeof archive - 1);
    struct Case {
        const char* what;
        Value bkgnd;
        bool kept;
    } cases[] = {
        {"our form", blob("{0, 1, 0, 1}"), true},
        {"a platform archive", blob(archived), false},
        {"a value outside 0 … 1", blob("{2, 0, 0, 1}"), false},
        {"three parts", blob("{0, 0, 1}"), false},
    };
    // The overlay itself loads in each case; a background that is not four numbers from 0 to 1 in
    // the expected form is left out and the others' fields are unaffected.
    for (const Case& c : cases) {
        HVOverlayRef overlay = HVOverlay::initWithDictionary({{"UUID", "B"}, {"title", "boxed"}, {"Bkgnd", c.bkgnd}});
        EXPECT_EQ(overlay->bkgndColor().has_value(), c.kept) << c.what;
    }
    // The line starts with the overlay's title, which lets a user find the record concerned.
    EXPECT_TRUE(log.contains("boxed: background colour in an unknown form"));
    EXPECT_EQ(overlayColourFromText(overlayColourText({0.1, 0.2, 0.3, 0.4}))->green, 0.2);
}

// JPEG sources are encoded again as PNG but keep their extension, so a cached ".jpg" holds PNG
// bytes and its format has to be read from the content. GIF and PDF sources are copied byte for
// byte.
TEST_F(OverlayRecordTest, DroppedFilesAreCachedUnderFreshNames) {
    struct Case {
        const char* file;
        const char* format;
        bool png, gif, pdf;
    } cases[] = {
        {"photo.jpg", "JPEG", true, false, false},
        {"Photo.JPEG", "JPEG", true, false, false},
        {"anim.gif", nullptr, false, true, false},
        {"deck.pdf", nullptr, false, false, true},
    };
    for (const Case& c : cases) {
        const std::filesystem::path source = dir / c.file;
        if (c.format) {
            writePicture(source, solid(30, 20, Qt::green), c.format);
        } else {
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before initWithFile reads it.
            std::ofstream(source, std::ios::binary) << (c.gif ? kTinyGIF : tinyPDF());
        }
        HVOverlayRef overlay = HVOverlay::initWithFile(source.string());
        ASSERT_NE(overlay, nullptr) << c.file;
        const std::filesystem::path cached = overlay->cachePath();
        EXPECT_EQ(cached.parent_path(), HVOverlay::cacheDirectoryPath()) << c.file;
        // A UUID in text form has 32 digits and 4 hyphens, 36 characters in all.
        EXPECT_EQ(cached.stem().string().size(), 36u) << c.file << ": named by a fresh UUID";
        EXPECT_EQ(cached.extension(), source.extension()) << c.file;
        if (c.png) {
            EXPECT_TRUE(isPNG(fileBytes(cached))) << c.file << ": PNG bytes under the source's extension";
            EXPECT_EQ(overlay->image().size(), QSize(30, 20)) << c.file;
        } else {
            EXPECT_EQ(fileBytes(cached), fileBytes(source)) << c.file << ": copied unchanged";
        }
        EXPECT_EQ(overlay->isGIF(), c.gif) << c.file;
        EXPECT_EQ(overlay->isPDF(), c.pdf) << c.file;
        EXPECT_EQ(overlay->origPath(), source.string()) << c.file;
        EXPECT_EQ(overlay->title(), c.file) << c.file;
    }
    // The extension promises a picture and the content is none, so the file is refused just like
    // one that does not exist.
    std::ofstream(dir / "notes.png") << "not a picture";
    EXPECT_EQ(HVOverlay::initWithFile((dir / "notes.png").string()), nullptr);
    EXPECT_EQ(HVOverlay::initWithFile((dir / "absent.gif").string()), nullptr);
}

// The limit is divided by the backing scale of 1.5. In landscape 1440 / 1.5 = 960 high, and the
// width follows: 1500 × 960 / 3000 = 480. In portrait 2560 / 1.5 is 1706.7, rounded to 1707, with
// a width of 853.
TEST_F(OverlayRecordTest, TallPicturesAreCachedNoTallerThanTheLimitOverTheBackingScale) {
    const auto source = writePicture(dir / "tall.png", solid(1500, 3000, Qt::blue), "PNG");
    struct Case {
        const char* what;
        float aspect;
        QSize cached;
    } cases[] = {
        {"landscape output: 1440 pixels", 16.0f / 9.0f, QSize(480, 960)},
        {"portrait output: 2560 pixels", 9.0f / 16.0f, QSize(853, 1707)},
    };
    for (const Case& c : cases) {
        main.aspect = c.aspect;
        const std::string destination = (dir / "cached.png").string();
        ASSERT_TRUE(HVOverlay::makePNGFromImage(source.string(), destination)) << c.what;
        EXPECT_EQ(QImage(QString::fromStdString(destination)).size(), c.cached) << c.what;
    }
    // A picture below the limit keeps its size and is not enlarged.
    const auto small = writePicture(dir / "small.png", solid(300, 200, Qt::blue), "PNG");
    ASSERT_TRUE(HVOverlay::makePNGFromImage(small.string(), (dir / "same.png").string()));
    EXPECT_EQ(QImage(QString::fromStdString((dir / "same.png").string())).size(), QSize(300, 200));
}

TEST_F(OverlayRecordTest, PastedPicturesKeepNoOriginalAndLeaveNoTemporaryFile) {
    HVOverlayRef pasted = HVOverlay::initWithImage(solid(64, 32, Qt::yellow));
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->origPath(), "");
    EXPECT_EQ(pasted->title(), "Pasted Image.png");
    EXPECT_TRUE(isPNG(fileBytes(pasted->cachePath())));
    // The title doubles as the name to look for: no file called that may remain in the overlay
    // folder beside the cached one.
    EXPECT_FALSE(std::filesystem::exists(HVOverlay::cacheDirectoryPath() / "Pasted Image.png"));
    EXPECT_EQ(HVOverlay::initWithImage(QImage()), nullptr);
}

TEST_F(OverlayRecordTest, DuplicatesAreReadOnlyFromInsideTheOverlayFolder) {
    test::LogLines log;
    const std::filesystem::path folder = HVOverlay::cacheDirectoryPath();
    std::filesystem::create_directories(HVOverlay::importDirectoryPath());
    std::ofstream(folder / "own.png") << "own file";
    std::ofstream(HVOverlay::importDirectoryPath() / "bundled.png") << "from a bundle";
    std::ofstream(HVOverlay::importDirectoryPath() / "twice.png.png") << "doubled extension";
    // The same name exists in both folders with different contents, so the copied bytes tell which
    // of the two was read.
    std::ofstream(folder / "bundled.png") << "the local file of the same name";
    std::ofstream(dir / "secret.png") << "outside the overlay folder";
    // As text this path begins with the overlay folder, yet it leads out of it. A comparison of
    // prefixes would let it through; the path has to be resolved first.
    std::ofstream(folder / ".." / ".." / "escaped.png") << "outside the overlay folder too";
    struct Case {
        const char* what;
        std::string path;
        const char* copied;  // nothing: no copy, the path is answered as given
    } cases[] = {
        {"a file of the folder", (folder / "own.png").string(), "own file"},
        {"a bundle's file first", (folder / "bundled.png").string(), "from a bundle"},
        {"a bundle's file with its extension doubled", "/anywhere/twice.png", "doubled extension"},
        {"a file outside the folder", (dir / "secret.png").string(), nullptr},
        {"a way out of the folder", (folder / ".." / ".." / "escaped.png").string(), nullptr},
        {"no file at all", (folder / "gone.png").string(), nullptr},
    };
    for (const Case& c : cases) {
        // Counting the folder's entries before and after shows that a copy adds exactly one file
        // and a refusal adds none, not even an empty one.
        const auto before = std::distance(std::filesystem::directory_iterator(folder), {});
        const std::string result = HVOverlay::duplicateCachePath(c.path);
        const auto after = std::distance(std::filesystem::directory_iterator(folder), {});
        if (c.copied) {
            EXPECT_NE(result, c.path) << c.what;
            EXPECT_EQ(std::filesystem::path(result).parent_path(), folder) << c.what;
            EXPECT_EQ(std::filesystem::path(result).extension(), ".png") << c.what;
            EXPECT_EQ(fileBytes(result), c.copied) << c.what;
            EXPECT_EQ(after, before + 1) << c.what;
        } else {
            // A refused path comes back unchanged, so the result alone does not tell a caller that
            // a copy was made; it has to be compared with the input.
            EXPECT_EQ(result, c.path) << c.what << ": no file named that was never written";
            EXPECT_EQ(after, before) << c.what;
        }
    }
    EXPECT_TRUE(log.contains("not inside the overlay folder"));
}

// Two grades of the same check: ProRes 4444 with or without sound is potentially an overlay, and
// without sound probably one. H.264 is neither, whatever its container or sound.
TEST_F(OverlayRecordTest, OnlyProRes4444MoviesAreOverlaysAndProbablySoWithoutSound) {
    struct Case {
        const char* file;
        test::OverlayMovieCodec codec;
        bool audio;
        bool probably, potentially;
    } cases[] = {
        {"alpha.mov", test::OverlayMovieCodec::ProRes4444, false, true, true},
        {"alpha-sound.mov", test::OverlayMovieCodec::ProRes4444, true, false, true},
        {"clip.mp4", test::OverlayMovieCodec::H264, false, false, false},
        {"clip-sound.mov", test::OverlayMovieCodec::H264, true, false, false},
    };
    for (const Case& c : cases) {
        // makeOverlayMovie answers with an empty string on success, and a failure shows its text
        // here.
        ASSERT_EQ(test::makeOverlayMovie(dir / c.file, c.codec, c.audio, 320, 180), "") << c.file;
        const std::string path = (dir / c.file).string();
        EXPECT_EQ(HVOverlay::probablyOverlay(path), c.probably) << c.file;
        EXPECT_EQ(HVOverlay::potentiallyAnOverlay(path), c.potentially) << c.file;

        // A dropped movie that is no overlay movie starts at a third of the backing scale.
        HVOverlayRef movie = HVOverlay::initWithMovieFile(path);
        ASSERT_NE(movie, nullptr) << c.file;
        // The scale follows the stricter grade, so "alpha-sound.mov", potentially but not probably
        // an overlay, also starts at a third.
        EXPECT_NEAR(movie->dictionary()["Scale"].get<double>(), c.probably ? 1.0 : 1.0 / 3, 1e-6) << c.file;
        EXPECT_TRUE(movie->movieAutoPlays() && movie->movieIsPlaying()) << c.file;
        EXPECT_EQ(movie->origPath(), path) << c.file;
    }
    std::ofstream(dir / "notes.mov") << "text";
    // One path holds text under a movie's extension and the other does not exist; both must fail
    // in the same way.
    for (const std::string& path : {(dir / "notes.mov").string(), (dir / "absent.mov").string()}) {
        EXPECT_FALSE(HVOverlay::potentiallyAnOverlay(path)) << path;
        EXPECT_EQ(HVOverlay::initWithMovieFile(path), nullptr) << path;
    }
    // One message for each bad path, although two functions were called on it, and none from the
    // four movies before.
    ASSERT_EQ(main.errors.size(), 2u);
    EXPECT_EQ(main.errors[0].first, "Overlay Not Added");
    EXPECT_EQ(main.errors[0].second, "Sorry, but the overlay wasn't added. Try a different media format.");
}

TEST_F(OverlayRecordTest, TextIsValidWhenSomethingIsLeftAfterTrimming) {
    EXPECT_TRUE(HVOverlay::overlayTextValid(AttributedText::fromUtf8("  hi \n")));
    // The text is a lone picture place: a picture without words is enough to make a text valid.
    EXPECT_TRUE(HVOverlay::overlayTextValid(AttributedText(u"\uFFFC", {})));
    // The last entry lies outside ASCII, so trimming that knows just the ASCII blanks would not
    // pass.
    for (const char* blank : {"", " ", "\n\t \r\n", "\xE2\x80\xA8"})
        EXPECT_FALSE(HVOverlay::overlayTextValid(AttributedText::fromUtf8(blank))) << blank;
}

TEST_F(OverlayRecordTest, LockedOverlaysShowTheNoteInsteadOfChanging) {
    HVOverlayRef overlay = HVOverlay::create();
    EXPECT_FALSE(overlay->checkOverlayLockedWithWarning());
    overlay->setLocked(true);
    EXPECT_TRUE(overlay->overlayLocked());
    EXPECT_TRUE(overlay->checkOverlayLockedWithWarning());
    // A single note: the check on the unlocked overlay added none, and overlayLocked() answers
    // without showing one.
    EXPECT_EQ(main.lockedNotes, std::vector<std::string>{overlay->uuid()});
}

TEST_F(OverlayRecordTest, ThumbnailShowsTheWholePictureAndIsKeptBesideTheCacheFile) {
    const auto source = writePicture(dir / "wide.png", solid(100, 50, Qt::red), "PNG");
    HVOverlayRef overlay = HVOverlay::initWithFile(source.string());
    ASSERT_NE(overlay, nullptr);
    const QImage tiny = overlay->tinyImage();
    ASSERT_EQ(tiny.size(), QSize(18, 18));
    // 18 × 9 points, centred vertically: bands of 4.5 points above and below.
    for (int y : {0, 3, 15, 17}) EXPECT_EQ(qAlpha(tiny.pixel(9, y)), 0) << "row " << y;
    // Rows 4 and 13 are half covered by the picture's edges at 4.5 and 13.5, so the rows tested
    // keep clear of them.
    for (int y : {5, 9, 12}) EXPECT_EQ(QColor(tiny.pixel(0, y)), QColor(Qt::red)) << "row " << y;
    const std::filesystem::path thumbnail = std::filesystem::path(overlay->cachePath()).replace_extension("hvthumb");
    EXPECT_EQ(overlay->thumbnailPath(), thumbnail);
    EXPECT_TRUE(isPNG(fileBytes(thumbnail)));

    // Restored from its record with its files gone, the thumbnail is read back.
    HVOverlayRef again = HVOverlay::initWithDictionary(overlay->dictionary());
    std::filesystem::remove(overlay->cachePath());
    std::filesystem::remove(source);
    // Drops the picture held in memory, so that image() has to turn to the files and comes back
    // empty. The red pixel below can then come from the thumbnail file alone.
    again->clearCache();
    EXPECT_EQ(again->image().isNull(), true);
    EXPECT_EQ(QColor(again->tinyImage().pixel(0, 9)), QColor(Qt::red));
}

TEST_F(OverlayRecordTest, CommentersPicturesAreRoundWhenTheDestinationSaysSo) {
    for (bool round : {true, false}) {
        main.roundAvatars = round;
        HVOverlayRef comment = HVOverlay::initWithText(AttributedText::fromUtf8("Ann\nhello"), std::nullopt, 0);
        // No call marks this overlay as a comment, yet with an avatar set it is expected to be
        // one.
        comment->setAvatarImage(solid(40, 40, Qt::blue));
        EXPECT_TRUE(comment->isComment());
        EXPECT_EQ(comment->avatar().size(), QSize(40, 40));
        const QImage tiny = comment->tinyImage();
        EXPECT_EQ(QColor(tiny.pixel(9, 9)), QColor(Qt::blue));
        // The square avatar fills the whole thumbnail, so its corner is opaque unless the circle
        // cuts it off. The centre is blue either way.
        EXPECT_EQ(qAlpha(tiny.pixel(0, 0)) == 0, round) << "corner, round " << round;
        EXPECT_EQ(comment->nodeIcon(), tiny) << "a comment's row shows its picture";
    }
}

TEST_F(OverlayRecordTest, RowIconsFollowTheKind) {
    EXPECT_TRUE(HVOverlay::initWithHeadingNamed("SHOW IN ALL SCENES")->nodeIcon().isNull());
    // The group's icon comes from the base class and has its own size, 26 × 26, not the 18 × 18 of
    // the other rows.
    EXPECT_EQ(HVOutlineItem::folderNamed<HVOverlay>("group")->nodeIcon().size(), QSize(26, 26));
    HVOverlayRef text = HVOverlay::initWithText(AttributedText::fromUtf8("words"), std::nullopt, 0);
    HVOverlayRef ticker = HVOverlay::initWithText(AttributedText::fromUtf8("news"), std::nullopt, 0);
    ticker->setIsTicker(true);
    HVOverlayRef countdown = HVOverlay::initWithText(AttributedText::fromUtf8("1:00"), std::nullopt, 0);
    countdown->setIsCountdown(true);
    const QImage t = text->nodeIcon(), k = ticker->nodeIcon(), c = countdown->nodeIcon();
    EXPECT_EQ(t.size(), QSize(18, 18));
    // The three comparisons cover each pair of the three symbols, so no two kinds can share one.
    EXPECT_NE(t, k);
    EXPECT_NE(t, c);
    EXPECT_NE(k, c);
}

TEST_F(OverlayRecordTest, SiteIconsArriveLaterFromTheHostWithoutItsPort) {
    struct Case {
        const char* address;
        std::optional<std::string> icon;
    } cases[] = {
        {"https://widgets.example.com:8443/clock?x=1", "https://widgets.example.com/favicon.ico"},
        {"https://example.com", "https://example.com/favicon.ico"},
        {"example.com/clock", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(HVOverlay::favIconURL(c.address), c.icon) << c.address;

    // The fetcher runs on a background queue, so the list of requests needs a lock.
    std::mutex lock;
    std::vector<std::pair<std::string, double>> asked;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    solid(16, 16, Qt::green).save(&buffer, "PNG");
    // The function refers to local variables of this test, and so must not stay installed after
    // it.
    HVOverlay::setFavIconFetcher([&](const std::string& url, double timeout) -> std::optional<QByteArray> {
        std::lock_guard<std::mutex> guard(lock);
        asked.emplace_back(url, timeout);
        return png;
    });
    HVOverlayRef web = HVOverlay::initWithWebURL("127.0.0.1:9/widget");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->webURL(), "https://127.0.0.1:9/widget");
    EXPECT_EQ(web->title(), "widget");
    EXPECT_EQ(web->webWidth(), 800);
    EXPECT_EQ(web->webFPS(), 15);
    // The first request for a site icon returns an empty image however quickly the fetch ends, so
    // this check does not depend on timing.
    EXPECT_TRUE(web->tinyImage().pixel(9, 9) == 0u) << "nothing to draw before the icon arrives";
    // Waits for at most 500 × 10 ms, about 5 seconds. Asking again in the loop starts no further
    // fetch, which the count of requests below confirms.
    for (int i = 0; i < 500 && web->favIcon().isNull(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(web->favIcon().size(), QSize(16, 16));
    // The earlier empty square was not kept, so the thumbnail is now drawn from the icon that has
    // arrived.
    EXPECT_EQ(QColor(web->tinyImage().pixel(9, 9)), QColor(Qt::green));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(asked.size(), 1u) << "fetched once";
        // The icon is asked for without the page's port 9.
        EXPECT_EQ(asked[0].first, "https://127.0.0.1/favicon.ico");
        EXPECT_EQ(asked[0].second, 1.0);
    }
    // A null pointer becomes an empty function, which setFavIconFetcher takes as the wish for the
    // network fetch.
    HVOverlay::setFavIconFetcher(nullptr);
    // An address of nothing but blanks makes no overlay.
    EXPECT_EQ(HVOverlay::initWithWebURL(" \n"), nullptr);
    EXPECT_EQ(HVOverlay::initWithWebURL("http://a.example/x http://b.example")->webURL(),
              "https://a.example/x https://b.example");
}

}  // namespace
}  // namespace hv
