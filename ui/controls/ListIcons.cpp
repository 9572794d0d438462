/*
 * Paints the list windows' button pictures in code and hands them out by name. A table maps each
 * name to a function that draws on a 32-point square. listIconPixmap looks the name up, scales a
 * painter so that the square fills the requested size and runs the function on a clear pixmap.
 * listIcon calls it for three sizes, joins the results in one icon and keeps that icon for later
 * calls. The shape functions set the pen and brush they need, so none depends on what was drawn
 * before it.
 */
#include "ui/controls/ListIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <functional>
#include <map>
#include <string>

namespace hv {
namespace {
namespace drawn {

// Every picture is drawn on a 32-point square.
const QColor kInk(70, 70, 70);
const QColor kOnAir = QColor::fromRgbF(0.28515625f, 0.484375f, 0.98046875f, 1.0f);  // the Record button's blue

// Round caps reach half the pen's width past a line's end, so shapes must stop short of the
// square's edge: a 3-point line ending at 29 inks up to 30.5.
QPen pen(const QColor& colour, double width) { return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void triangle(QPainter& p, QPointF a, QPointF b, QPointF c) {
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPolygon(QPolygonF({a, b, c}));
}

void ring(QPainter& p) {
    p.setPen(pen(kOnAir, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 26, 26));
}

// A padlock's body with its shackle closed, or swung open to the right.
void padlock(QPainter& p, bool open) {
    p.setPen(pen(kInk, 3));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    // The closed shackle spans x 10 to 22, centred over the body (6 to 26). The open one spans 16
    // to 28, so its left leg stands on the body's middle and its right end hangs free.
    const double left = open ? 16 : 10;
    shackle.moveTo(left, 15);
    shackle.lineTo(left, 10);
    // Starts at the rectangle's left point, which is where the leg ended (y 10), and sweeps
    // clockwise over the top to the right point.
    shackle.arcTo(QRectF(left, 4, 12, 12), 180, -180);
    if (!open) shackle.lineTo(left + 12, 15);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(QRectF(6, 15, 20, 13), 2, 2);
}

// An open eye; crossed out when `crossed`.
void eye(QPainter& p, bool crossed) {
    p.setPen(pen(kInk, 2.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath lids;
    lids.moveTo(3, 16);
    // A quadratic curve gets halfway to its control point: with ends at y 16 and control at y 2
    // the upper lid peaks at 9, and the lower one reaches 23.
    lids.quadTo(16, 2, 29, 16);
    lids.quadTo(16, 30, 3, 16);
    p.drawPath(lids);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
    if (crossed) {
        // The wider white stroke goes first and leaves a gap of (6 - 2.5) / 2 = 1.75 points on
        // each side of the slash. It is paint, not erasure, so it shows white on any background.
        p.setPen(pen(Qt::white, 6));
        p.drawLine(QPointF(6, 27), QPointF(27, 5));
        p.setPen(pen(kInk, 2.5));
        p.drawLine(QPointF(6, 27), QPointF(27, 5));
    }
}

void speaker(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPolygon(
        QPolygonF({QPointF(3, 12), QPointF(9, 12), QPointF(16, 5), QPointF(16, 27), QPointF(9, 20), QPointF(3, 20)}));
    p.setPen(pen(kInk, 2));
    p.setBrush(Qt::NoBrush);
    for (int wave = 0; wave < 3; ++wave) {
        const double r = 4 + wave * 4;
        // Radii 4, 8 and 12 around (16, 16), from 50 degrees below to 50 above the horizontal;
        // drawArc counts in sixteenths of a degree.
        p.drawArc(QRectF(16 - r, 16 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
}

// A bin, its lid on or lifted aside.
void trash(QPainter& p, bool open) {
    p.setPen(pen(kInk, 2.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath can;
    can.moveTo(8, 11);
    can.lineTo(10, 29);
    can.lineTo(22, 29);
    can.lineTo(24, 11);
    p.drawPath(can);
    for (double x : {13.0, 16.0, 19.0}) p.drawLine(QPointF(x, 14), QPointF(x, 26));
    p.save();
    if (open) {
        // The two translations make (24, 8) the pivot of the turn, and the save and restore around
        // them keep it to the lid's lines.
        p.translate(24, 8);
        p.rotate(-30);
        p.translate(-24, -8);
    }
    p.drawLine(QPointF(5, 8), QPointF(27, 8));
    p.drawLine(QPointF(13, 8), QPointF(13, 5));
    p.drawLine(QPointF(13, 5), QPointF(19, 5));
    p.drawLine(QPointF(19, 5), QPointF(19, 8));
    p.restore();
}

void upload(QPainter& p) {
    p.setPen(pen(kInk, 3));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(16, 22), QPointF(16, 5));
    p.drawLine(QPointF(9, 12), QPointF(16, 5));
    p.drawLine(QPointF(23, 12), QPointF(16, 5));
    p.drawLine(QPointF(5, 22), QPointF(5, 27));
    p.drawLine(QPointF(5, 27), QPointF(27, 27));
    p.drawLine(QPointF(27, 27), QPointF(27, 22));
}

using Painter = std::function<void(QPainter&)>;

// The transparent comparator std::less<> lets find() take a string_view without building a
// std::string.
const std::map<std::string, Painter, std::less<>>& painters() {
    static const std::map<std::string, Painter, std::less<>> all = {
        {"lockbutton", [](QPainter& p) { padlock(p, false); }},
        {"unlockbutton", [](QPainter& p) { padlock(p, true); }},
        {"visible", [](QPainter& p) { eye(p, false); }},
        {"hidden", [](QPainter& p) { eye(p, true); }},
        {"outline", ring},
        {"playscene",
         [](QPainter& p) {
             triangle(p, {11, 7}, {25, 16}, {11, 25});
         }},
        {"playsceneoutline",
         [](QPainter& p) {
             ring(p);
             triangle(p, {13, 10}, {22, 16}, {13, 22});
         }},
        {"smallplay",
         [](QPainter& p) {
             triangle(p, {10, 8}, {24, 16}, {10, 24});
         }},
        {"smallpause",
         [](QPainter& p) {
             p.fillRect(QRectF(9, 8, 5, 16), kInk);
             p.fillRect(QRectF(18, 8, 5, 16), kInk);
         }},
        {"speaker3", speaker},
        {"trashicon", [](QPainter& p) { trash(p, false); }},
        {"opentrashicon", [](QPainter& p) { trash(p, true); }},
        {"upload", upload},
    };
    return all;
}

}  // namespace drawn
}  // namespace

QPixmap listIconPixmap(std::string_view name, int size) {
    const auto found = drawn::painters().find(name);
    if (found == drawn::painters().end() || size <= 0) return {};
    QPixmap picture(size, size);
    // A new pixmap's contents are undefined, so it must be cleared before anything is painted.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 64 the factor is 2, so a 3-point pen draws 6 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    found->second(p);
    // Painting has to end before the pixmap is handed to the caller.
    p.end();
    return picture;
}

QIcon listIcon(std::string_view name) {
    // Drawn once per name: rows are rebuilt and their buttons change picture as the pointer passes.
    static std::map<std::string, QIcon, std::less<>> drawnIcons;
    if (const auto found = drawnIcons.find(name); found != drawnIcons.end()) return found->second;
    QIcon icon;
    // An unknown name gives a null pixmap at each size, so nothing is added and the icon stays
    // null.
    for (int size : {16, 32, 64})
        if (QPixmap picture = listIconPixmap(name, size); !picture.isNull()) icon.addPixmap(picture);
    // The key is an owned copy, so the caller's view may end after the call. Null icons are stored
    // too.
    return drawnIcons.emplace(std::string(name), icon).first->second;
}

}  // namespace hv
