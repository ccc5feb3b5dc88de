// Draws the widget icons and the splash picture into a resources folder.
// Build and run (from the checkout):
//   g++ -std=c++17 -fPIC tools/make_widget_icons.cpp -o /tmp/make_widget_icons $(pkg-config --cflags --libs Qt5Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_widget_icons resources
//
// Icons that go through makeTintedIcon hold the low value 15 in their colour
// channels: the tint multiplies that byte, so 15 gives a mid grey for the
// neutral tint. Style-sheet icons are drawn in their final colours.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

// Folder that every saved file goes under. main sets it from the first argument, or "resources",
// before anything is drawn. Names passed to save may carry a subfolder such as cursors-new/, which
// main creates first.
static QString outDir;

// Returns a w × h premultiplied ARGB image cleared to full transparency, so any pixel a drawing
// leaves untouched stays see-through in the saved file.
static QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Writes img as a PNG at outDir/name. A failed write only prints a message: the remaining images
// are still drawn and main still returns 0.
static void save(const QImage& img, const char* name)
{
    const QString path = outDir + "/" + name;
    // The image is converted to straight (non-premultiplied) ARGB32 first, the form in which PNG
    // stores alpha.
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
        fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Colour used for every stroke and fill of the tintable icons. All three channels hold the same
// value and the colour is opaque.
static const QColor tintBase(15, 15, 15);

// A 32 x 32 tintable icon drawn by fn in a 32-unit box.
template <typename F>
static void tintIcon(const char* name, F fn, int size = 32)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter is scaled by size / 32, so fn always draws in 32-unit coordinates. A size of 64
    // would give scale 2 and move the point (16, 16) to pixel (32, 32). Every call here uses the
    // default 32, so the scale is 1.
    p.scale(size / 32.0, size / 32.0);
    // fn receives the painter with antialiasing on and the scale set. It chooses its own pen and
    // brush, because the painter starts with the default ones.
    fn(p);
    // Ending the painter before save finishes the drawing on img and releases it.
    p.end();
    save(img, name);
}

// Pen for every tintable outline: the tint colour, a width in 32-box units, and round caps and
// joins so that short strokes and corners have no square ends.
static QPen pen(double w) { return QPen(tintBase, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Lens-and-handle glyph shared by zoom_in and zoom_out, which add their signs inside the lens
// afterwards.
static void magnifier(QPainter& p)
{
    p.setPen(pen(3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(13, 13), 8.5, 8.5);
    // The handle starts at (20, 20), about 9.9 units from the lens centre. That is just inside the
    // ring's outer edge at 8.5 plus half the 3-unit pen, so the handle joins the ring with no gap.
    p.setPen(pen(4.5));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
}

// locked picks the shackle: either both legs go into the body, or the shackle swings right with
// only its left leg above the body. The body is drawn last and filled, so it covers the lower ends
// of the legs.
static void padlock(QPainter& p, bool locked)
{
    p.setPen(pen(3));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    if (locked) {
        shackle.moveTo(10, 15);
        shackle.lineTo(10, 10);
        // arcTo on the box (10, 3, 12, 14) starts at 180°, the left point (10, 10). It sweeps
        // −180°, clockwise over the top at y = 3, to (22, 10), where the right leg goes down.
        shackle.arcTo(QRectF(10, 3, 12, 14), 180, -180);
        shackle.lineTo(22, 15);
    } else {
        shackle.moveTo(22, 15);
        shackle.lineTo(22, 8);
        // The open shackle's arc box (22, 1, 10, 14) has its left side on the leg at x = 22. The
        // loop rises to y = 1 and ends at (32, 9), to the right of the body, which spans x 6 to
        // 26.
        shackle.arcTo(QRectF(22, 1, 10, 14), 180, -180);
        shackle.lineTo(32, 9);
    }
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(tintBase);
    // The body fills x 6 to 26 and y 14 to 29 with no pen, covering the shackle ends from y 14
    // down.
    p.drawRoundedRect(QRectF(6, 14, 20, 15), 2, 2);
}

// kind 1 gives the warning triangle, 0 information, 2 error, and any other value the question
// mark. Each sign is cut out of its shape with subtracted, so it shows as transparent holes rather
// than as a second colour.
static void messageIcon(const char* name, int kind)
{
    tintIcon(name, [kind](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        if (kind == 1) { // warning: triangle with a gap for the mark
            QPainterPath t;
            t.moveTo(16, 2);
            t.lineTo(31, 29);
            t.lineTo(1, 29);
            t.closeSubpath();
            QPainterPath mark;
            mark.addRect(QRectF(14.5, 10, 3, 11));
            mark.addEllipse(QPointF(16, 25), 1.8, 1.8);
            // The mark, a bar over y 10 to 21 and a dot at y 25, is removed from the triangle. The
            // return skips the disc that the other kinds share.
            p.drawPath(t.subtracted(mark));
            return;
        }
        QPainterPath disc;
        // A disc of radius 15 about (16, 16), touching the box at 1 and 31 on both axes.
        disc.addEllipse(QPointF(16, 16), 15, 15);
        QPainterPath mark;
        if (kind == 0) { // information: "i"
            mark.addEllipse(QPointF(16, 9), 2.2, 2.2);
            mark.addRect(QRectF(14.3, 13, 3.4, 12));
        } else if (kind == 2) { // error: a cross
            QPainterPath bar;
            // The 3.4 × 18 bar is centred on the origin. QTransform applies the rotation to the
            // points before the translation, so each copy turns about its own centre and is then
            // moved to (16, 16).
            bar.addRect(QRectF(-1.7, -9, 3.4, 18));
            QTransform r1;
            r1.translate(16, 16);
            r1.rotate(45);
            QTransform r2;
            r2.translate(16, 16);
            r2.rotate(-45);
            // The two diagonal bars are united into one path, so their overlap at the centre is
            // cut from the disc as a single shape.
            mark = r1.map(bar).united(r2.map(bar));
        } else { // question mark
            QPainterPath q;
            q.moveTo(11, 12);
            // The arc on (11, 6, 10, 10) has centre (16, 11) and radius 5. It starts at its left
            // point (11, 11) and sweeps −270°, clockwise over the top and right side, to its
            // bottom (16, 16). The line then drops the stem to (16, 20).
            q.arcTo(QRectF(11, 6, 10, 10), 180, -270);
            q.lineTo(16, 20);
            // The question-mark curve is only a line. QPainterPathStroker turns it into an outline
            // 3.2 units wide, which can be subtracted from the disc like the other marks.
            QPainterPathStroker st;
            st.setWidth(3.2);
            st.setCapStyle(Qt::FlatCap);
            mark = st.createStroke(q);
            mark.addEllipse(QPointF(16, 24.5), 2, 2);
        }
        p.drawPath(disc.subtracted(mark));
    });
}

// Style-sheet icons: a check mark and arrows in their final colours.
static void cssIcon(const char* name, int kind, QColor colour)
{
    // kind 0 is an 11 × 11 check mark; kinds 1 to 4 are 9 × 9 arrows. Nothing is scaled here, so
    // every coordinate is a pixel.
    QImage img = canvas(kind == 0 ? 11 : 9, kind == 0 ? 11 : 9);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    if (kind == 0) {
        p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The check runs from (1.5, 5.5) down to (4.2, 8.5) and up to (9.5, 2). With the 2-pixel
        // pen and round caps it stays inside the 11-pixel image.
        p.drawPolyline(QPolygonF({QPointF(1.5, 5.5), QPointF(4.2, 8.5), QPointF(9.5, 2)}));
    } else {
        // kind 1 down, 2 up, 3 left, 4 right
        QPolygonF t({QPointF(0.5, 2), QPointF(8.5, 2), QPointF(4.5, 7)});
        QTransform r;
        r.translate(4.5, 4.5);
        // The down-pointing triangle is rotated about the image centre (4.5, 4.5); the two
        // translations move that centre to the origin and back. For kind 3, the 90° rotation turns
        // the apex offset (0, 2.5) into (−2.5, 0), moving the apex from (4.5, 7) to (2, 4.5), so
        // it points left. Any kind other than 1, 2 or 3 gets −90° and points right.
        r.rotate(kind == 1 ? 0 : kind == 2 ? 180 : kind == 3 ? 90 : -90);
        r.translate(-4.5, -4.5);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(r.map(t));
    }
    p.end();
    save(img, name);
}

// Draws the splash at b times its 480 × 300 logical size. Every coordinate below is logical, and
// the p.scale(b, b) call maps it to pixels.
static void splashPicture(const char* name, int b)
{
    const int w = 480 * b, h = 300 * b;
    // Unlike canvas results, this image is not cleared. The sky fill covers the whole 480 × 300
    // logical area, so every pixel is set before the other layers are drawn.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(b, b);
    // A vertical ramp from y 0 to y 300 with three stops, the middle one at 55 % of the height.
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(0xf4, 0xe6, 0xc8));
    sky.setColorAt(0.55, QColor(0xe8, 0xc4, 0x8a));
    sky.setColorAt(1, QColor(0xd8, 0xd8, 0xd8));
    p.fillRect(QRectF(0, 0, 480, 300), sky);
    // The glow fades from opaque at (240, 60) to alpha 0 at radius 70. The disc drawn with it has
    // the same radius, so it shows no hard edge.
    QRadialGradient sun(QPointF(240, 60), 70);
    sun.setColorAt(0, QColor(255, 250, 230, 255));
    sun.setColorAt(1, QColor(255, 250, 230, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(240, 60), 70, 70);
    // Three exposures stacked into one: the program's idea in a mark.
    for (int i = 0; i < 3; ++i) {
        // Each later rectangle is 60 lighter per channel and is drawn over the earlier ones at
        // alpha 170: i = 0 is (40, 40, 50) and i = 2 is (160, 160, 170). They step 14 right and 8
        // down, from x 196 to x 224.
        p.setBrush(QColor(40 + 60 * i, 40 + 60 * i, 50 + 60 * i, 170));
        p.drawRoundedRect(QRectF(196 + 14 * i, 30 + 8 * i, 60, 40), 4, 4);
    }
    // The family is requested by name. Qt's font matching substitutes another family when this one
    // is not installed, so the text's look depends on the machine.
    QFont f("DejaVu Sans");
    f.setPixelSize(34);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(QColor(40, 40, 40, 200));
    // The title is centred in the band from y 84 to y 128, across the full 480-unit width.
    p.drawText(QRectF(0, 84, 480, 44), Qt::AlignCenter, "Brivalo");
    p.end();
    save(img, name);
}

// The eyedropper cursor: a pipette whose tip, the hot spot (1, 19), points
// to the lower left; black with a white rim, scaled for the @2x form.
static void eyedropperCursor(int scale, const char* name)
{
    QImage img = canvas(32 * scale, 32 * scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // Both passes draw the same strokes. The first is white, 2 units wider, with a bulb radius 1
    // larger. The second is black and drawn on top, leaving a 1-unit white rim on every side of
    // the black shape.
    for (int pass = 0; pass < 2; ++pass) {
        const QColor c = pass == 0 ? QColor(255, 255, 255, 230) : QColor(0, 0, 0);
        const double extra = pass == 0 ? 2.0 : 0.0;
        p.setPen(QPen(c, 1.6 + extra, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(1.5, 18.5), QPointF(10, 10));
        p.setPen(QPen(c, 3.0 + extra, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(9, 11), QPointF(14, 6));
        p.setPen(QPen(c, 1.6 + extra, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(10, 4), QPointF(16, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(16, 4), 3.2 + extra / 2, 3.2 + extra / 2);
    }
    p.end();
    save(img, name);
}

// A thin black cross with a white rim; the hot spot is the centre pixel
// (15, 15) of the 32 x 32 image, scaled for the @2x form.
static void crossCursor(int scale, const char* name)
{
    QImage img = canvas(32 * scale, 32 * scale);
    QPainter p(&img);
    // Antialiasing stays off. The lines sit on pixel centres (x or y = 15.5), so at scale 1 the
    // 1-pixel black pen fills exactly column or row 15, and the 3-pixel white pen drawn first
    // fills 14 to 16 behind it.
    p.scale(scale, scale);
    const QPointF c(15.5, 15.5);
    for (int pass = 0; pass < 2; ++pass) {
        QPen pen(pass == 0 ? QColor(255, 255, 255, 220) : QColor(0, 0, 0), pass == 0 ? 3.0 : 1.0);
        // Flat caps end each arm exactly at its coordinates, so the gap from 12 to 19 around the
        // hot spot stays clear.
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(QPointF(c.x(), 3), QPointF(c.x(), 12));
        p.drawLine(QPointF(c.x(), 19), QPointF(c.x(), 28));
        p.drawLine(QPointF(3, c.y()), QPointF(12, c.y()));
        p.drawLine(QPointF(19, c.y()), QPointF(28, c.y()));
    }
    p.end();
    save(img, name);
}

// The main window's command icons: simple tintable glyphs. Redo, Generate HDR
// and the two flips are shared with dialogs and drawn once, further down.
static void arrowHead(QPainter& p, QPointF tip, double angleDeg, double size = 6)
{
    // The triangle's tip is at the origin and its base lies at x = −size, spanning ±0.8 size. An
    // angle of 0 therefore points right, and with y growing downwards, positive angles turn the
    // head clockwise on screen (90 points down). The head is rotated first and then moved to tip.
    QTransform t;
    t.translate(tip.x(), tip.y());
    t.rotate(angleDeg);
    p.setPen(Qt::NoPen);
    p.setBrush(tintBase);
    p.drawPolygon(t.map(QPolygonF({QPointF(0, 0), QPointF(-size, -size * 0.8), QPointF(-size, size * 0.8)})));
}

// A rounded frame with a mountain line scaled to the rectangle. With (3, 8, 20, 16), the second
// point is (3 + 0.4 × 20, 8 + 0.45 × 16) = (11, 15.2). The line starts and ends 3 units inside the
// bottom corners.
static void photoFrame(QPainter& p, QRectF r)
{
    p.setPen(pen(2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 2, 2);
    QPainterPath m;
    m.moveTo(r.left() + 3, r.bottom() - 3);
    m.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.45);
    m.lineTo(r.left() + r.width() * 0.6, r.top() + r.height() * 0.7);
    m.lineTo(r.left() + r.width() * 0.75, r.top() + r.height() * 0.55);
    m.lineTo(r.right() - 3, r.bottom() - 3);
    p.drawPath(m);
}

// Roof and walls shifted by x0, so the same house fits any 32-unit slot of a wider canvas.
static void house(QPainter& p, double x0)
{
    p.setPen(pen(2.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(x0 + 5, 16), QPointF(x0 + 16, 6), QPointF(x0 + 27, 16)}));
    p.drawPolyline(QPolygonF({QPointF(x0 + 8, 14), QPointF(x0 + 8, 27), QPointF(x0 + 24, 27), QPointF(x0 + 24, 14)}));
}

// A head disc at (x0 + 16, 10) and a chord over the circle in the box (x0 + 5, 18, 22, 22).
// drawChord takes sixteenths of a degree, so 0 to 180° is the upper half, with its flat edge at y
// = 29.
static void person(QPainter& p, double x0)
{
    p.setPen(Qt::NoPen);
    p.setBrush(tintBase);
    p.drawEllipse(QPointF(x0 + 16, 10), 6, 6);
    p.drawChord(QRectF(x0 + 5, 18, 22, 22), 0, 180 * 16);
}

// Each tintable glyph goes through tintIcon. The fold arrows, grip and pin marks that follow are
// drawn directly in their final colours.
static void commandIcons()
{
    tintIcon("new.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        // The page outline cuts its top-right corner from (19, 4) to (25, 10), and the polyline
        // draws the fold inside that cut.
        p.drawPolygon(QPolygonF({QPointF(7, 4), QPointF(19, 4), QPointF(25, 10), QPointF(25, 28), QPointF(7, 28)}));
        p.drawPolyline(QPolygonF({QPointF(19, 4), QPointF(19, 10), QPointF(25, 10)}));
    });
    tintIcon("add.png", [](QPainter& p) {
        photoFrame(p, QRectF(3, 8, 20, 16));
        p.setPen(pen(3));
        p.drawLine(QPointF(25, 3), QPointF(25, 13));
        p.drawLine(QPointF(20, 8), QPointF(30, 8));
    });
    tintIcon("remove.png", [](QPainter& p) {
        photoFrame(p, QRectF(3, 8, 20, 16));
        p.setPen(pen(3));
        p.drawLine(QPointF(20, 8), QPointF(30, 8));
    });
    tintIcon("plus.png", [](QPainter& p) {
        p.setPen(pen(3));
        p.drawLine(QPointF(16, 6), QPointF(16, 26));
        p.drawLine(QPointF(6, 16), QPointF(26, 16));
    });
    tintIcon("save.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({QPointF(5, 5), QPointF(23, 5), QPointF(27, 9), QPointF(27, 27), QPointF(5, 27)}));
        p.drawRect(QRectF(10, 5, 11, 7));
        p.drawRect(QRectF(9, 17, 14, 10));
    });
    tintIcon("saveas.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({QPointF(4, 7), QPointF(19, 7), QPointF(22, 10), QPointF(22, 27), QPointF(4, 27)}));
        p.drawRect(QRectF(8, 18, 10, 9));
        p.setPen(pen(2.5));
        p.drawLine(QPointF(18, 18), QPointF(29, 4));
    });
    tintIcon("extedit.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(4, 9, 19, 19));
        p.drawLine(QPointF(14, 18), QPointF(28, 4));
        p.drawPolyline(QPolygonF({QPointF(19, 4), QPointF(28, 4), QPointF(28, 13)}));
    });
    tintIcon("batch.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        for (int i = 0; i < 3; ++i) {
            p.drawRect(QRectF(4, 5 + 8 * i, 5, 5));
            p.drawLine(QPointF(13, 7.5 + 8 * i), QPointF(28, 7.5 + 8 * i));
        }
    });
    tintIcon("layers.png", [](QPainter& p) {
        p.setPen(pen(2.2));
        for (int i = 2; i >= 0; --i) {
            // Layers are drawn from i = 2 upwards, so the filled top layer (i = 0) is painted
            // last, over the outlines below it. Each layer sits 6 units lower than the one above.
            p.setBrush(i == 0 ? QBrush(tintBase) : QBrush(Qt::NoBrush));
            p.drawPolygon(QPolygonF({QPointF(16, 5 + 6 * i), QPointF(28, 11 + 6 * i), QPointF(16, 17 + 6 * i),
                                     QPointF(4, 11 + 6 * i)}));
        }
    });
    tintIcon("zoom_out.png", [](QPainter& p) {
        magnifier(p);
        p.setPen(pen(2.5));
        p.drawLine(QPointF(9, 13), QPointF(17, 13));
    });
    tintIcon("before.png", [](QPainter& p) {
        photoFrame(p, QRectF(3, 6, 26, 20));
        p.setPen(pen(2));
        p.drawLine(QPointF(16, 3), QPointF(16, 29));
    });
    tintIcon("result.png", [](QPainter& p) {
        photoFrame(p, QRectF(3, 6, 26, 20));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawEllipse(QPointF(22, 12), 2.5, 2.5);
    });
    tintIcon("split.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3, 6, 26, 20));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawRect(QRectF(16, 6, 13, 20));
    });
    // names is indexed by k, and k is captured by value, so each lambda keeps its own k for the
    // arc and the arrow choice.
    for (int k = 0; k < 3; ++k) {
        const char* names[3] = {"rotate90ccw.png", "rotate90cw.png", "rotate180.png"};
        tintIcon(names[k], [k](QPainter& p) {
            p.setPen(pen(2.5));
            p.setBrush(Qt::NoBrush);
            const double span = k == 2 ? 270 : 240;
            // drawArc takes angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. For k = 0 the arc starts at 90 − 240 = −150° and sweeps 240° up to 90°. For
            // k = 1 it starts at the top (90°). For k = 2 it starts at −180° and sweeps 270°.
            p.drawArc(QRectF(6, 6, 20, 20), k == 1 ? 90 * 16 : (90 - int(span)) * 16 + 0, int(span) * 16);
            if (k == 1)
                arrowHead(p, QPointF(27, 12), 100);
            else
                arrowHead(p, QPointF(5, 12), 80);
        });
    }
    tintIcon("crop.png", [](QPainter& p) {
        p.setPen(pen(3));
        p.drawPolyline(QPolygonF({QPointF(9, 3), QPointF(9, 23), QPointF(29, 23)}));
        p.drawPolyline(QPolygonF({QPointF(3, 9), QPointF(23, 9), QPointF(23, 29)}));
    });
    tintIcon("heal.png", [](QPainter& p) {
        // The painter is moved to the centre and turned −45°, so the bandage lies diagonally. Its
        // rounded 26 × 10 outline and filled middle pad are drawn around the origin.
        p.translate(16, 16);
        p.rotate(-45);
        p.setPen(pen(2.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(-13, -5, 26, 10), 5, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawRect(QRectF(-4, -5, 8, 10));
    });
    tintIcon("default.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        // The arc starts at 100° and sweeps 300°, ending at 400° (40°). This leaves a 60° gap at
        // the upper right; the arrowhead is placed at (9, 7).
        p.drawArc(QRectF(6, 6, 20, 20), 100 * 16, 300 * 16);
        arrowHead(p, QPointF(9, 7), 200);
    });
    tintIcon("cm_photo.png", [](QPainter& p) {
        photoFrame(p, QRectF(3, 6, 26, 20));
    });
    tintIcon("cm_monitor.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 4, 26, 18), 2, 2);
        p.drawLine(QPointF(16, 22), QPointF(16, 27));
        p.drawLine(QPointF(10, 28), QPointF(22, 28));
    });
    tintIcon("book.png", [](QPainter& p) {
        p.setPen(pen(2.2));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({QPointF(16, 8), QPointF(4, 5), QPointF(4, 25), QPointF(16, 28)}));
        p.drawPolygon(QPolygonF({QPointF(16, 8), QPointF(28, 5), QPointF(28, 25), QPointF(16, 28)}));
    });
    tintIcon("about.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16, 16), 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawEllipse(QPointF(16, 10), 2, 2);
        p.drawRect(QRectF(14.5, 14, 3, 10));
    });
    tintIcon("panorama.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        QPainterPath b;
        b.moveTo(3, 9);
        b.quadTo(16, 5, 29, 9);
        b.lineTo(29, 23);
        b.quadTo(16, 19, 3, 23);
        b.closeSubpath();
        p.drawPath(b);
    });
    tintIcon("visible.png", [](QPainter& p) {
        p.setPen(pen(2.2));
        p.setBrush(Qt::NoBrush);
        QPainterPath eye;
        eye.moveTo(3, 16);
        eye.quadTo(16, 4, 29, 16);
        eye.quadTo(16, 28, 3, 16);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
    });
    // The eye switched off: the same eye, struck through.
    tintIcon("invisible2.png", [](QPainter& p) {
        p.setPen(pen(2.2));
        p.setBrush(Qt::NoBrush);
        QPainterPath eye;
        eye.moveTo(3, 16);
        eye.quadTo(16, 4, 29, 16);
        eye.quadTo(16, 28, 3, 16);
        p.drawPath(eye);
        p.setPen(pen(2.6));
        p.drawLine(QPointF(6, 27), QPointF(26, 5));
    });
    // More options of a panel header: three dots.
    tintIcon("more-options.png", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(8 + 8 * i, 16), 2.6, 2.6);
    });
    // Fold arrows of the LUT strip and the layers panel, in their final
    // colour: fold1 points down (unfold), fold2 up (fold).
    for (int scale = 1; scale <= 2; ++scale) {
        for (int up = 0; up < 2; ++up) {
            // The fold arrows are 15 × 6 pixels, and 30 × 12 at scale 2; the painter scale keeps
            // the chevron coordinates the same for both.
            QImage img = canvas(15 * scale, 6 * scale);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.setPen(QPen(QColor(0x92, 0xc2, 0x92), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (up)
                p.drawPolyline(QPolygonF({QPointF(3, 4.5), QPointF(7.5, 1.5), QPointF(12, 4.5)}));
            else
                p.drawPolyline(QPolygonF({QPointF(3, 1.5), QPointF(7.5, 4.5), QPointF(12, 1.5)}));
            p.end();
            // The name is fold1 or fold2 followed by ".png" or "@2x.png", giving four files in
            // total.
            const QByteArray name = QByteArray(up ? "fold2" : "fold1") + (scale == 2 ? "@2x.png" : ".png");
            save(img, name.constData());
        }
    }
    tintIcon("home.png", [](QPainter& p) { house(p, 0); });
    {
        // A 64 × 32 image without scaling: the house fills the left 32 units and the person is
        // shifted by 32 into the right half. It uses the tint colours, so it can be tinted like
        // the others.
        QImage img = canvas(64, 32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        house(p, 0);
        person(p, 32);
        p.end();
        save(img, "home_plus_user.png");
    }
    // Dock title bar: the grip texture and the pin (floating) and unpin
    // (docked) marks, in their final colours.
    {
        QImage img = canvas(4, 4);
        // Only the four diagonal pixels are set, alternating two greys; the other twelve stay
        // transparent.
        img.setPixelColor(0, 0, QColor(0x60, 0x60, 0x60));
        img.setPixelColor(1, 1, QColor(0x20, 0x20, 0x20));
        img.setPixelColor(2, 2, QColor(0x60, 0x60, 0x60));
        img.setPixelColor(3, 3, QColor(0x20, 0x20, 0x20));
        save(img, "grip.png");
    }
    // docked = 1 writes unpin.png, a single frame with a title-bar line. docked = 0 writes
    // pin3.png, two overlapping frames. Both use a fixed grey pen 2.5 pixels wide.
    for (int docked = 0; docked < 2; ++docked) {
        QImage img = canvas(32, 32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c(0xb0, 0xb0, 0xb0);
        p.setPen(QPen(c, 2.5));
        p.setBrush(Qt::NoBrush);
        if (docked) {
            p.drawRect(QRectF(5, 5, 22, 22));
            p.drawLine(QPointF(5, 11), QPointF(27, 11));
        } else {
            p.drawRect(QRectF(3, 9, 18, 18));
            p.drawRect(QRectF(11, 3, 18, 18));
        }
        p.end();
        save(img, docked ? "unpin.png" : "pin3.png");
    }
}

// The paint bucket of the fill tool, tipped to the right, pouring from its rim.
static void bucketShape(QPainter& p)
{
    // Only adds the closed body outline, with corners (5, 13), (15, 4), (25, 14) and (15, 24). The
    // caller's pen and brush decide whether it is rimmed, tinted or filled.
    QPainterPath body;
    body.moveTo(5, 13);
    body.lineTo(15, 4);
    body.lineTo(25, 14);
    body.lineTo(15, 24);
    body.closeSubpath();
    p.drawPath(body);
}

// The fill cursor: the bucket in black with a white rim; the paint drop ends
// at the hot spot (28, 28).
static void bucketCursor(int scale, const char* name)
{
    QImage img = canvas(32 * scale, 32 * scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // A white pass 3.5 units wide, then black 1.5 on top, leaving a 1-unit white rim each side.
    for (int pass = 0; pass < 2; ++pass) {
        const QColor c = pass == 0 ? QColor(255, 255, 255, 230) : QColor(0, 0, 0);
        p.setPen(QPen(c, pass == 0 ? 3.5 : 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        bucketShape(p);
        p.drawLine(QPointF(10, 9), QPointF(4, 3));
        QPainterPath drop;
        drop.moveTo(25, 14);
        // The drop curve leaves the body's right corner (25, 14) and ends at (28, 28).
        drop.cubicTo(29, 17, 29, 23, 28, 28);
        p.drawPath(drop);
    }
    p.end();
    save(img, name);
}

// Tintable glyphs followed by both sizes of the fill cursor. The cursor files go into cursors-new,
// which main creates before calling this.
static void ghostRemovalIcons()
{
    // Redo (History menu, ghost-removal dialog): the undo arrow mirrored.
    tintIcon("redo.png", [](QPainter& p) {
        // The x axis is mirrored: a point x is drawn at 32 − x. The path below therefore faces the
        // other way, and its arrow tip (4, 13) lands at (28, 13).
        p.translate(32, 0);
        p.scale(-1, 1);
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        QPainterPath a;
        a.moveTo(10, 13);
        a.lineTo(19, 13);
        a.cubicTo(29, 13, 29, 26, 19, 26);
        a.lineTo(12, 26);
        p.drawPath(a);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawPolygon(QPolygonF({QPointF(4, 13), QPointF(11, 7), QPointF(11, 19)}));
    });
    // Eraser: a tilted block with its rubbed edge filled, over a base line.
    tintIcon("eraser.png", [](QPainter& p) {
        p.setPen(pen(2.2));
        p.setBrush(Qt::NoBrush);
        // save and restore keep the rotation about (16, 14) to the block, so the base line
        // afterwards is drawn in unrotated coordinates.
        p.save();
        p.translate(16, 14);
        p.rotate(-40);
        p.drawRoundedRect(QRectF(-10, -6, 20, 12), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        // A filled 7-unit strip at the block's left end, drawn over the outline in the same
        // rotated frame.
        p.drawRect(QRectF(-10, -6, 7, 12));
        p.restore();
        p.setPen(pen(2));
        p.drawLine(QPointF(6, 27), QPointF(26, 27));
    });
    // Automatic target: a magic wand with sparks.
    tintIcon("fantasy.png", [](QPainter& p) {
        p.setPen(pen(3));
        p.drawLine(QPointF(6, 26), QPointF(19, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        // Each spark is an eight-point star, with four points at distance r on the axes and four
        // at 0.3 r on the diagonals. The first, with r = 5 at (23, 9), spans x 18 to 28 and y 4 to
        // 14.
        const QPointF sparks[3] = {QPointF(23, 9), QPointF(14, 6), QPointF(26, 18)};
        const double sizes[3] = {5, 3, 3};
        for (int i = 0; i < 3; ++i) {
            const QPointF c = sparks[i];
            const double r = sizes[i];
            p.drawPolygon(QPolygonF({QPointF(c.x(), c.y() - r), QPointF(c.x() + r * 0.3, c.y() - r * 0.3),
                                     QPointF(c.x() + r, c.y()), QPointF(c.x() + r * 0.3, c.y() + r * 0.3),
                                     QPointF(c.x(), c.y() + r), QPointF(c.x() - r * 0.3, c.y() + r * 0.3),
                                     QPointF(c.x() - r, c.y()), QPointF(c.x() - r * 0.3, c.y() - r * 0.3)}));
        }
    });
    tintIcon("bucket.png", [](QPainter& p) {
        p.setPen(pen(2.2));
        p.setBrush(Qt::NoBrush);
        bucketShape(p);
        p.drawLine(QPointF(10, 9), QPointF(4, 3));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        QPainterPath drop;
        drop.moveTo(25, 14);
        drop.cubicTo(30, 18, 30, 24, 27.5, 28);
        // Two curves run out from (25, 14) to the tip (27.5, 28) and back, forming a closed drop
        // that is filled with no pen.
        drop.cubicTo(25, 24, 25, 19, 25, 14);
        p.drawPath(drop);
    });
    // Brush: a round brush with its bristles down to the left.
    tintIcon("brush.png", [](QPainter& p) {
        p.setPen(pen(3));
        p.drawLine(QPointF(27, 5), QPointF(16, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        QPainterPath tip;
        tip.moveTo(17, 14);
        tip.cubicTo(20, 19, 15, 24, 11, 23);
        tip.cubicTo(9, 27, 6, 27, 4, 28);
        tip.cubicTo(6, 24, 7, 19, 10, 18);
        tip.cubicTo(11, 14, 15, 12, 17, 14);
        p.drawPath(tip);
    });
    // Gradient: a frame filled with a ramp from full to empty.
    tintIcon("gradient.png", [](QPainter& p) {
        QLinearGradient ramp(QPointF(5, 0), QPointF(27, 0));
        // end is a copy of tintBase with alpha 0, so the ramp fades the same colour to transparent
        // across x 5 to 27 rather than blending towards another colour.
        QColor end = tintBase;
        end.setAlpha(0);
        ramp.setColorAt(0, tintBase);
        ramp.setColorAt(1, end);
        p.setPen(Qt::NoPen);
        p.setBrush(ramp);
        p.drawRect(QRectF(5, 7, 22, 18));
        p.setPen(pen(2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(4, 6, 24, 20), 2, 2);
    });
    // Generate HDR (the command, its button) and the HDR result entry: three
    // exposures merging into one.
    tintIcon("generateHDR.png", [](QPainter& p) {
        p.setPen(pen(2));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 3; ++i)
            p.drawRect(QRectF(3 + 3 * i, 5 + 3 * i, 11, 9));
        p.drawLine(QPointF(17, 16), QPointF(23, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        // The arrow head points right with its tip at (27, 16), finishing the shaft from 17 to 23.
        // The block below it is the merged result.
        p.drawPolygon(QPolygonF({QPointF(22, 12), QPointF(27, 16), QPointF(22, 20)}));
        p.drawRect(QRectF(20, 22, 9, 7));
    });
    bucketCursor(1, "cursors-new/bucket.png");
    bucketCursor(2, "cursors-new/bucket@2x.png");
}

// The cursor over the lens-correction centre: four arrows around the centre
// pixel, black with a white rim. 19 x 19 with the hot spot at (9, 9); the
// @2x form is 40 x 40 and its hot spot (10, 10) is given in logical pixels.
static void centerMoveCursor(int size, double centre, double unit, const char* name)
{
    // The painter is not scaled. size is the image in pixels, centre is the centre in pixels, and
    // unit multiplies every shape coordinate, as in main's calls (19, 9.5, 1) and (40, 20.5, 2).
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrows;
    for (int k = 0; k < 4; ++k) {
        QPainterPath a;
        // One arrow pointing up, centred on x = 0, from the centre outwards.
        a.moveTo(0, -8.5 * unit);
        a.lineTo(3 * unit, -5.5 * unit);
        a.lineTo(1 * unit, -5.5 * unit);
        a.lineTo(1 * unit, -2.5 * unit);
        a.lineTo(-1 * unit, -2.5 * unit);
        a.lineTo(-1 * unit, -5.5 * unit);
        a.lineTo(-3 * unit, -5.5 * unit);
        a.closeSubpath();
        QTransform t;
        t.translate(centre, centre);
        t.rotate(90 * k);
        // Each copy is rotated by 0, 90, 180 or 270° about the origin and then moved to the
        // centre. With unit 1 and centre 9.5, the tips reach 9.5 − 8.5 = 1 and 18 pixels, inside
        // the 19-pixel image.
        arrows.addPath(t.map(a));
    }
    // The centre dot, of radius 1.2 units, is added to the same path, so it gets the same rim and
    // fill as the arrows.
    arrows.addEllipse(QPointF(centre, centre), 1.2 * unit, 1.2 * unit);
    // The first draw strokes the path white, 1.6 units wide. The second fills it black with no
    // pen, covering the inner half of that stroke and leaving a 0.8-unit rim outside. At @2x, the
    // rim reaches 20.5 − 17 − 1.6 = 1.9 pixels from the edge.
    p.setPen(QPen(QColor(255, 255, 255, 230), 1.6 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrows);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0));
    p.drawPath(arrows);
    p.end();
    save(img, name);
}

// The main view's cursors, black with a white rim, and the small badges of
// the brush cursors. Each cursor is drawn by a shape function in a box of
// `unit` logical pixels per step; the @2x forms are drawn at twice the size.
static void rimmedCursor(int size, double scale, const char* name, void (*shape)(QPainterPath&))
{
    // size is the image in pixels and scale maps the shape's units to them. For the 19-unit shapes
    // at @2x, 40 / 19 ≈ 2.1 makes the shape fill 40 pixels, and the pen widths, given in units,
    // grow by the same factor.
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QPainterPath path;
    // shape appends its subpaths to the empty path. Open subpaths are only stroked, because the
    // brush is NoBrush.
    shape(path);
    p.setBrush(Qt::NoBrush);
    // A white 3-unit stroke first, then a black 1.2-unit stroke on the same path, leaving a
    // 0.9-unit white rim on each side.
    p.setPen(QPen(QColor(255, 255, 255, 230), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(QColor(0, 0, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.end();
    save(img, name);
}

// A cross with a gap at the centre (15.5, 15.5) of a 32-unit box.
static void crossShape(QPainterPath& a)
{
    // Each arm is its own subpath, started by moveTo, so the arms are not joined across the gap
    // from 12 to 19.
    a.moveTo(15.5, 4);
    a.lineTo(15.5, 12);
    a.moveTo(15.5, 19);
    a.lineTo(15.5, 27);
    a.moveTo(4, 15.5);
    a.lineTo(12, 15.5);
    a.moveTo(19, 15.5);
    a.lineTo(27, 15.5);
}

// The cross with a barrel-shaped frame: distortion.
static void distortShape(QPainterPath& a)
{
    // After the cross comes a closed outline of four curves from (21, 21) to (30, 30) in the lower
    // right. Each curve's control points lie inside the square, so every side bends inwards.
    crossShape(a);
    a.moveTo(21, 21);
    a.cubicTo(24, 23, 28, 23, 30, 21);
    a.cubicTo(29, 24, 29, 27, 30, 30);
    a.cubicTo(28, 28, 24, 28, 21, 30);
    a.cubicTo(22, 27, 22, 24, 21, 21);
}

// The cross with a trapezoid: perspective.
static void perspectiveShape(QPainterPath& a)
{
    crossShape(a);
    // The trapezoid widens from 6 units at the top (x 22 to 28 at y 21) to 12 units at the bottom
    // (x 19 to 31 at y 30).
    a.moveTo(22, 21);
    a.lineTo(28, 21);
    a.lineTo(31, 30);
    a.lineTo(19, 30);
    a.closeSubpath();
}

// A crop mark in a 19-unit box around (9.5, 9.5).
static void cropShape(QPainterPath& a)
{
    // Two L-shaped brackets cross each other, with their corners at (5.5, 13.5) and (13.5, 5.5).
    a.moveTo(5.5, 1.5);
    a.lineTo(5.5, 13.5);
    a.lineTo(17.5, 13.5);
    a.moveTo(1.5, 5.5);
    a.lineTo(13.5, 5.5);
    a.lineTo(13.5, 17.5);
}

// Four short arrows around (9.5, 9.5): move the rectangle.
static void cropMoveShape(QPainterPath& a)
{
    // Each arm runs from 2.5 to 8 units out and ends in a chevron. After the four rotations about
    // (9.5, 9.5), the tips lie 1.5 units from the box edges, which is half the white pen of
    // rimmedCursor, so the rim just reaches the edge.
    for (int k = 0; k < 4; ++k) {
        QPainterPath arm;
        arm.moveTo(0, -2.5);
        arm.lineTo(0, -8);
        arm.moveTo(-2.5, -5.5);
        arm.lineTo(0, -8);
        arm.lineTo(2.5, -5.5);
        QTransform t;
        t.translate(9.5, 9.5);
        t.rotate(90 * k);
        a.addPath(t.map(arm));
    }
}

// A circular arrow around (14.5, 14.5) in a 29-unit box.
static void rotateShape(QPainterPath& a)
{
    // arcMoveTo starts the path at 120° on the circle of radius 9.5 about (14.5, 14.5), without a
    // line from the origin. arcTo then sweeps 270° counter-clockwise and ends at 390°, that is
    // 30°, near (22.7, 9.75).
    a.arcMoveTo(QRectF(5, 5, 19, 19), 120);
    a.arcTo(QRectF(5, 5, 19, 19), 120, 270);
    // The two arrowhead strokes are built from wherever the arc ended, so the head follows the
    // arc's end if the angles change.
    const QPointF end = a.currentPosition();
    a.moveTo(end + QPointF(-4, -1));
    a.lineTo(end);
    a.lineTo(end + QPointF(1, -4));
    a.moveTo(14.5, 12.5);
    a.lineTo(14.5, 16.5);
    a.moveTo(12.5, 14.5);
    a.lineTo(16.5, 14.5);
}

// A small ramp with its start handle: the gradient tool, around (9.5, 9.5).
static void gradientShape(QPainterPath& a)
{
    a.moveTo(5.5, 9.5);
    a.lineTo(13.5, 9.5);
    a.moveTo(9.5, 5.5);
    a.lineTo(9.5, 13.5);
    // A plus around (9.5, 9.5) with 4-unit arms, and a 6 × 5 box below and to the right of it.
    a.addRect(QRectF(11.5, 12.5, 6, 5));
}

// The bucket with a minus: fill that erases (hot spot 28, 28 like the bucket).
static void bucketEraserCursor(int scale, const char* name)
{
    QImage img = canvas(32 * scale, 32 * scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    for (int pass = 0; pass < 2; ++pass) {
        const QColor c = pass == 0 ? QColor(255, 255, 255, 230) : QColor(0, 0, 0);
        p.setPen(QPen(c, pass == 0 ? 3.5 : 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        bucketShape(p);
        p.drawLine(QPointF(10, 9), QPointF(4, 3));
        // In place of the drop, a minus sign runs from (22, 27) to (29, 27) in the lower right.
        p.drawLine(QPointF(22, 27), QPointF(29, 27));
    }
    p.end();
    save(img, name);
}

static void viewCursors()
{
    // Each cursor is drawn at 1x and @2x. The 32-unit shapes use scale 2 in 64 pixels, the 29-unit
    // rotate shape uses scale 2 in 58, and the 19-unit shapes use 40 / 19 in 40.
    rimmedCursor(32, 1, "cursors-new/cross.png", crossShape);
    rimmedCursor(64, 2, "cursors-new/cross@2x.png", crossShape);
    rimmedCursor(32, 1, "cursors-new/distort.png", distortShape);
    rimmedCursor(64, 2, "cursors-new/distort@2x.png", distortShape);
    rimmedCursor(32, 1, "cursors-new/perspective.png", perspectiveShape);
    rimmedCursor(64, 2, "cursors-new/perspective@2x.png", perspectiveShape);
    rimmedCursor(19, 1, "cursors-new/crop.png", cropShape);
    rimmedCursor(40, 40.0 / 19.0, "cursors-new/crop@2x.png", cropShape);
    rimmedCursor(19, 1, "cursors-new/crop-move.png", cropMoveShape);
    rimmedCursor(40, 40.0 / 19.0, "cursors-new/crop-move@2x.png", cropMoveShape);
    rimmedCursor(29, 1, "cursors-new/rotate.png", rotateShape);
    rimmedCursor(58, 2, "cursors-new/rotate@2x.png", rotateShape);
    rimmedCursor(19, 1, "cursors-new/gradient.png", gradientShape);
    rimmedCursor(40, 40.0 / 19.0, "cursors-new/gradient@2x.png", gradientShape);
    bucketEraserCursor(1, "cursors-new/bucket-eraser.png");
    bucketEraserCursor(2, "cursors-new/bucket-eraser@2x.png");

    // Badges drawn beside the brush cursors: no source yet, set the source,
    // erase.
    {
        QImage img = canvas(32, 32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle and slash are drawn first in white, 7 pixels wide, then in red, 4 wide,
        // leaving a 1.5-pixel white rim.
        p.setPen(QPen(QColor(255, 255, 255), 7));
        p.drawEllipse(QRectF(6, 6, 20, 20));
        p.drawLine(QPointF(9, 23), QPointF(23, 9));
        p.setPen(QPen(QColor(200, 30, 30), 4));
        p.drawEllipse(QRectF(6, 6, 20, 20));
        p.drawLine(QPointF(9, 23), QPointF(23, 9));
        p.end();
        save(img, "deny.png");
    }
    {
        QImage img = canvas(32, 32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath stamp;
        // Handle, body and base are three subpaths. They are filled dark and outlined in white 3
        // pixels wide.
        stamp.addRoundedRect(QRectF(12, 3, 8, 12), 3, 3);
        stamp.addRect(QRectF(6, 15, 20, 7));
        stamp.addRect(QRectF(4, 24, 24, 4));
        p.setPen(QPen(QColor(255, 255, 255), 3));
        p.setBrush(QColor(20, 20, 20));
        p.drawPath(stamp);
        p.end();
        save(img, "stamp.png");
    }
    {
        QImage img = canvas(32, 32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QTransform t;
        t.translate(16, 16);
        t.rotate(-40);
        QPainterPath eraser;
        eraser.addRoundedRect(QRectF(-12, -6, 24, 12), 2, 2);
        p.setPen(QPen(QColor(255, 255, 255), 3));
        p.setBrush(QColor(230, 120, 150));
        // The block is mapped through t, a −40° rotation about (16, 16). The dividing line at
        // local x = −3 goes through the same t, so it stays across the block.
        p.drawPath(t.map(eraser));
        p.setPen(QPen(QColor(20, 20, 20), 1.5));
        p.drawLine(t.map(QPointF(-3, -6)), t.map(QPointF(-3, 6)));
        p.end();
        save(img, "eraserModifier.png");
    }
}

int main(int argc, char** argv)
{
    // The application object has to exist before QPainter can draw text with QFont, which several
    // icons do.
    QGuiApplication app(argc, argv);
    // argv[1] is decoded with the local 8-bit encoding. With no argument, the files go to
    // "resources" relative to the working folder.
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources");
    // mkpath creates any missing parents and also succeeds when the folder already exists. Its
    // result is not checked, so a failure only shows up later in the save messages.
    QDir().mkpath(outDir);
    QDir().mkpath(outDir + "/cursors-new");
    crossCursor(1, "cursors-new/cross-black.png");
    crossCursor(2, "cursors-new/cross-black@2x.png");
    centerMoveCursor(19, 9.5, 1.0, "cursors-new/center-move.png");
    centerMoveCursor(40, 20.5, 2.0, "cursors-new/center-move@2x.png");

    eyedropperCursor(1, "cursors-new/eyedropper.png");
    eyedropperCursor(2, "cursors-new/eyedropper@2x.png");
    viewCursors();
    // Flips (Image menu, RAW dialog): two mirrored arrow heads on either side
    // of a dashed axis; they stay legible at the RAW dialog's 10-pixel size.
    for (int vertical = 0; vertical < 2; ++vertical) {
        // For the vertical icon, translate(32, 0) followed by rotate(90) draws a point (x, y) at
        // (32 − y, x). The axis at x = 16 becomes the line y = 16, and the filled triangle's tip
        // (3, 16) moves to (16, 3), so it points up.
        tintIcon(vertical ? "flip_vertical.png" : "flip_horizontal.png", [vertical](QPainter& p) {
            if (vertical) {
                p.translate(32, 0);
                p.rotate(90);
            }
            QPen axis = pen(2);
            // Qt measures dash patterns in pen widths, so with the 2-unit pen this gives 3-unit
            // dashes and 3-unit gaps.
            axis.setDashPattern({ 1.5, 1.5 });
            p.setPen(axis);
            p.drawLine(QPointF(16, 3), QPointF(16, 29));
            p.setPen(Qt::NoPen);
            p.setBrush(tintBase);
            // The left head is filled and the right one only outlined, so the two sides stay
            // distinct after mirroring.
            p.drawPolygon(QPolygonF({ QPointF(13, 8), QPointF(13, 24), QPointF(3, 16) }));
            p.setBrush(Qt::NoBrush);
            p.setPen(pen(2));
            p.drawPolygon(QPolygonF({ QPointF(19, 8), QPointF(19, 24), QPointF(29, 16) }));
        });
    }
    // The eyedropper of the white-balance sample.
    tintIcon("eyedropper.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.drawLine(QPointF(6, 26), QPointF(17, 15));
        p.drawLine(QPointF(14, 11), QPointF(21, 18));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawEllipse(QPointF(22, 10), 5, 5);
    });

    // The crop guide lines: a frame cut in thirds.
    tintIcon("grid.png", [](QPainter& p) {
        p.setPen(pen(2));
        p.drawRect(QRectF(5, 5, 22, 22));
        p.setPen(pen(1.5));
        // Lines at the thirds of the 22-unit frame that starts at 5: 5 + 22/3 ≈ 12.33 and 5 + 44/3
        // ≈ 19.67. Each value is drawn once as a vertical line and once as a horizontal line.
        for (double t : {5.0 + 22.0 / 3.0, 5.0 + 44.0 / 3.0}) {
            p.drawLine(QPointF(t, 5), QPointF(t, 27));
            p.drawLine(QPointF(5, t), QPointF(27, t));
        }
    });
    tintIcon("window_minimize.png", [](QPainter& p) {
        p.setPen(pen(3));
        p.drawLine(QPointF(8, 23), QPointF(24, 23));
    });
    tintIcon("window_close.png", [](QPainter& p) {
        p.setPen(pen(3));
        p.drawLine(QPointF(9, 9), QPointF(23, 23));
        p.drawLine(QPointF(23, 9), QPointF(9, 23));
    });
    tintIcon("default_m.png", [](QPainter& p) { // a return arrow: back to the default
        p.setPen(pen(3));
        QPainterPath a;
        a.moveTo(9, 12);
        a.lineTo(20, 12);
        // The arc on (14, 12, 12, 12) has centre (20, 18) and radius 6. It runs from its top (20,
        // 12) clockwise round the right side to its bottom (20, 24), and the line then returns to
        // (10, 24).
        a.arcTo(QRectF(14, 12, 12, 12), 90, -180);
        a.lineTo(10, 24);
        p.drawPath(a);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawPolygon(QPolygonF({QPointF(4, 12), QPointF(11, 6), QPointF(11, 18)}));
    });
    tintIcon("zoom_in.png", [](QPainter& p) {
        magnifier(p);
        p.setPen(pen(2.5));
        p.drawLine(QPointF(9, 13), QPointF(17, 13));
        p.drawLine(QPointF(13, 9), QPointF(13, 17));
    });
    tintIcon("zoom_100.png", [](QPainter& p) {
        QFont f("DejaVu Sans");
        f.setPixelSize(13);
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.setPen(tintBase);
        p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, "1:1");
    });
    tintIcon("zoom_fit.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        // Four corner brackets of three points each; drawPolyline takes a pointer and the count 3
        // for each one.
        const QPointF corners[4][3] = {{{4, 11}, {4, 4}, {11, 4}},
                                       {{21, 4}, {28, 4}, {28, 11}},
                                       {{28, 21}, {28, 28}, {21, 28}},
                                       {{11, 28}, {4, 28}, {4, 21}}};
        for (const auto& c : corners)
            p.drawPolyline(c, 3);
        p.drawRect(QRectF(10, 10, 12, 12));
    });
    tintIcon("padlock_locked.png", [](QPainter& p) { padlock(p, true); });
    tintIcon("padlock_unlocked.png", [](QPainter& p) { padlock(p, false); });
    // Histogram with its ends open: no clipping.
    tintIcon("hist100.png", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        QPainterPath h;
        // A bell from (6, 25) rising to y 9 and back to (26, 25), closed along its base and
        // filled.
        h.moveTo(6, 25);
        h.cubicTo(10, 25, 11, 9, 16, 9);
        h.cubicTo(21, 9, 22, 25, 26, 25);
        h.closeSubpath();
        p.drawPath(h);
        p.setPen(pen(2));
        p.drawLine(QPointF(4, 6), QPointF(4, 27));
        p.drawLine(QPointF(28, 6), QPointF(28, 27));
    });
    // Eyedroppers: the dark-filled bulb picks black, the hollow one white.
    for (int white = 0; white < 2; ++white) {
        tintIcon(white ? "eyedropper_wh.png" : "eyedropper_bl.png", [white](QPainter& p) {
            p.setPen(pen(2.5));
            p.drawLine(QPointF(7, 25), QPointF(18, 14));
            // The brush affects only the bulb, because drawLine ignores the brush.
            p.setBrush(white ? QBrush(Qt::NoBrush) : QBrush(tintBase));
            p.drawEllipse(QPointF(22, 10), 4.5, 4.5);
            p.drawLine(QPointF(15, 11), QPointF(21, 17));
        });
    }
    // Tone-curve editor buttons.
    tintIcon("list.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        for (int y : {9, 16, 23})
            p.drawLine(QPointF(7, y), QPointF(25, y));
    });
    tintIcon("curve_linear.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(5, 27), QPointF(13, 20), QPointF(19, 8), QPointF(27, 5)}));
    });
    tintIcon("curve_smooth.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        QPainterPath c;
        c.moveTo(5, 27);
        c.cubicTo(16, 27, 14, 5, 27, 5);
        p.drawPath(c);
    });
    for (int four = 0; four < 2; ++four) {
        // curve_reset1 is the diagonal alone, and curve_reset4 adds a bold "4" in its lower-right
        // corner.
        tintIcon(four ? "curve_reset4.png" : "curve_reset1.png", [four](QPainter& p) {
            p.setPen(pen(2.5));
            p.drawLine(QPointF(5, 27), QPointF(27, 5));
            if (four) {
                QFont f("DejaVu Sans");
                f.setPixelSize(12);
                f.setWeight(QFont::Bold);
                p.setFont(f);
                p.setPen(tintBase);
                p.drawText(QRectF(14, 16, 16, 14), Qt::AlignCenter, "4");
            }
        });
    }
    // Undo: a hooked arrow turning back to the left.
    tintIcon("undo.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        QPainterPath a;
        a.moveTo(10, 13);
        a.lineTo(19, 13);
        a.cubicTo(29, 13, 29, 26, 19, 26);
        a.lineTo(12, 26);
        p.drawPath(a);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawPolygon(QPolygonF({QPointF(4, 13), QPointF(11, 7), QPointF(11, 19)}));
    });
    // More options: three sliders.
    tintIcon("options.png", [](QPainter& p) {
        p.setPen(pen(2));
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(6, 9 + 7 * i), QPointF(26, 9 + 7 * i));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        // The knob x positions for the sliders at y 9, 16 and 23.
        const double knobs[3] = {11, 21, 15};
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(knobs[i], 9 + 7 * i), 3, 3);
    });
    tintIcon("user.png", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawEllipse(QPointF(16, 10), 6, 6);
        p.drawChord(QRectF(5, 18, 22, 22), 0, 180 * 16);
    });
    // A five-pointed star: favourite cameras and lenses.
    tintIcon("star-filled.png", [](QPainter& p) {
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Ten vertices alternate between radius 14 and radius 5.8, 36° apart starting from the
            // top (−π/2), around (16, 17). Vertex 0 is (16, 3), and vertex 1, an inner one, is
            // about (19.4, 12.3).
            const double r = (i % 2 == 0) ? 14.0 : 5.8;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(16 + r * std::cos(a), 17 + r * std::sin(a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawPolygon(star);
    });
    // Manual alignment: pins set, pins not set, the keyboard mode's badge.
    tintIcon("ok.png", [](QPainter& p) {
        p.setPen(pen(4));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 24), QPointF(26, 8)}));
    });
    // The LUT panel's browser button: a lattice cube, its top face filled.
    tintIcon("open_lut_filled.png", [](QPainter& p) {
        // The cube's corners: the top face is the diamond top–right–centre–left, and the two side
        // faces meet along centre–bottom.
        const QPointF top(16, 3), left(4, 9.5), right(28, 9.5), centre(16, 16);
        const QPointF bottom(16, 29), leftLow(4, 22.5), rightLow(28, 22.5);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawPolygon(QPolygonF({top, right, centre, left}));
        p.setPen(pen(2));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({left, centre, bottom, leftLow}));
        p.drawPolygon(QPolygonF({centre, right, rightLow, bottom}));
        p.setPen(pen(1.2));
        // Grid lines halfway across the two side faces.
        p.drawLine((left + leftLow) / 2, (centre + bottom) / 2);
        // This one, for example, runs from (left + centre) / 2 = (10, 12.75) to (leftLow + bottom)
        // / 2 = (10, 25.75).
        p.drawLine((left + centre) / 2, (leftLow + bottom) / 2);
        p.drawLine((centre + bottom) / 2, (right + rightLow) / 2);
        p.drawLine((centre + right) / 2, (bottom + rightLow) / 2);
    });
    tintIcon("delete.png", [](QPainter& p) {
        p.setPen(pen(4));
        p.drawLine(QPointF(8, 8), QPointF(24, 24));
        p.drawLine(QPointF(24, 8), QPointF(8, 24));
    });
    {
        // A 64 × 41 image drawn in pixels without tintIcon's scaling, but with the tint pen and
        // fill.
        QImage img = canvas(64, 41);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(2, 2, 60, 37), 5, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        // Rows 0 and 1 hold eight 5-pixel keys 6.5 apart from x = 7, the last ending at 57.5. Row
        // 2 holds seven keys shifted 3 to the right, and the space bar lies below at y 29.
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < 8 - (row == 2 ? 1 : 0); ++k)
                p.drawRoundedRect(QRectF(7 + 6.5 * k + (row == 2 ? 3 : 0), 7 + 7 * row, 5, 5), 1, 1);
        p.drawRoundedRect(QRectF(16, 29, 32, 5), 1, 1);
        p.end();
        save(img, "keyboard.png");
    }
    // EV selector: automatic estimation.
    tintIcon("robot.png", [](QPainter& p) {
        p.setPen(pen(2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(6, 10, 20, 16), 4, 4);
        p.drawLine(QPointF(16, 10), QPointF(16, 5));
        p.drawLine(QPointF(3, 16), QPointF(3, 21));
        p.drawLine(QPointF(29, 16), QPointF(29, 21));
        p.setPen(Qt::NoPen);
        p.setBrush(tintBase);
        p.drawEllipse(QPointF(16, 4.5), 2.2, 2.2);
        p.drawEllipse(QPointF(12, 16.5), 2.5, 2.5);
        p.drawEllipse(QPointF(20, 16.5), 2.5, 2.5);
        p.drawRect(QRectF(11, 21, 10, 2));
    });
    // Image views: the background toggle, in its final colours.
    {
        QImage img = canvas(14, 14);
        QPainter p(&img);
        // No antialiasing and integer QRects are used. The grey square covers pixels 1 to 12, and
        // the four 5-pixel quadrants cover 2 to 11. This leaves a 1-pixel grey ring at 1 and 12,
        // and the outermost pixels transparent.
        p.fillRect(QRect(1, 1, 12, 12), QColor(0x90, 0x90, 0x90));
        p.fillRect(QRect(2, 2, 5, 5), QColor(0x28, 0x28, 0x30));
        p.fillRect(QRect(7, 7, 5, 5), QColor(0x28, 0x28, 0x30));
        p.fillRect(QRect(7, 2, 5, 5), QColor(0xd8, 0xd8, 0xe8));
        p.fillRect(QRect(2, 7, 5, 5), QColor(0xd8, 0xd8, 0xe8));
        p.end();
        save(img, "toggle_bg.png");
    }
    // The pointer hidden while a pin is dragged: the pin's mark shows the spot.
    save(canvas(32, 32), "cursors-new/empty.png");
    // The kind numbers follow messageIcon: 0 information, 1 warning, 2 error, 3 question mark.
    messageIcon("_info_icon.png", 0);
    messageIcon("_warn_icon.png", 1);
    messageIcon("_error_icon.png", 2);
    messageIcon("_question_icon.png", 3);

    // Size grip: three diagonal rows of dots, drawn in its final grey.
    {
        QImage img = canvas(12, 12);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x80, 0x80, 0x80));
        // Row r has r + 1 dots at (9 − 4i, 9 − 4(r − i)). Row 0 is the corner dot (9, 9) and row 2
        // is (9, 1), (5, 5) and (1, 9), giving six 2-pixel dots that fill the lower-right
        // triangle.
        for (int row = 0; row < 3; ++row)
            for (int i = 0; i <= row; ++i)
                p.drawRect(QRectF(9 - 4 * i, 9 - 4 * (row - i), 2, 2));
        p.end();
        save(img, "size_grip.png");
    }
    // The program icon: three stacked exposures.
    for (int size : {16, 32}) {
        QImage img = canvas(size, size);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn in a 16-unit box at scale 1 or 2. The rectangles step 3 units right and down,
        // darkest first, so the lightest lies on top.
        p.scale(size / 16.0, size / 16.0);
        p.setPen(Qt::NoPen);
        const QColor c[3] = {QColor(0x50, 0x50, 0x60), QColor(0x9a, 0x80, 0x50), QColor(0xf0, 0xd0, 0x80)};
        for (int i = 0; i < 3; ++i) {
            p.setBrush(c[i]);
            p.drawRoundedRect(QRectF(1 + 3 * i, 2 + 3 * i, 8, 7), 1.2, 1.2);
        }
        p.end();
        save(img, size == 16 ? "icon16.png" : "icon32.png");
    }

    // Per-skin colours: index 0 for normal, 1 for disabled, 2 for selected or hover. The dark
    // skin's files get no suffix and the bright skin's get "2".
    const QColor dark[3] = {QColor(0xc0, 0xc0, 0xc0), QColor(0x70, 0x70, 0x70), QColor(0xf0, 0xf0, 0xf0)};
    const QColor bright[3] = {QColor(0x20, 0x20, 0x20), QColor(0x90, 0x90, 0x90), QColor(0x00, 0x00, 0x00)};
    for (int skin = 0; skin < 2; ++skin) {
        const QColor* c = skin ? bright : dark;
        const QString sfx = skin ? "2" : "";
        // n returns a temporary QByteArray that lives until the end of the full expression
        // containing the cssIcon call, so its constData pointer stays valid while cssIcon uses it.
        auto n = [&](const char* base) { return (QString(base) + sfx + ".png").toLatin1(); };
        cssIcon(n("check").constData(), 0, c[0]);
        cssIcon(n("check-disabled").constData(), 0, c[1]);
        cssIcon(n("check-selected").constData(), 0, c[2]);
        cssIcon(n("menu-right-arrow").constData(), 4, c[0]);
        cssIcon(n("menu-right-arrow-disabled").constData(), 4, c[1]);
        cssIcon(n("menu-right-arrow-selected").constData(), 4, c[2]);
        cssIcon(n("down_arrow").constData(), 1, c[0]);
        cssIcon(n("down_arrow_disabled").constData(), 1, c[1]);
        cssIcon(n("down_arrow_hover").constData(), 1, c[2]);
        cssIcon(n("up_arrow").constData(), 2, c[0]);
        cssIcon(n("up_arrow_disabled").constData(), 2, c[1]);
        cssIcon(n("left_arrow").constData(), 3, c[0]);
        cssIcon(n("left_arrow_disabled").constData(), 3, c[1]);
        cssIcon(n("right_arrow").constData(), 4, c[0]);
        cssIcon(n("right_arrow_disabled").constData(), 4, c[1]);
    }
    commandIcons();
    // The window icon, as a Windows icon file with two sizes.
    {
        QImage img = canvas(32, 32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The same drawing as icon32: the 16-unit box scaled by 2.
        p.scale(2, 2);
        p.setPen(Qt::NoPen);
        const QColor c[3] = {QColor(0x50, 0x50, 0x60), QColor(0x9a, 0x80, 0x50), QColor(0xf0, 0xd0, 0x80)};
        for (int i = 0; i < 3; ++i) {
            p.setBrush(c[i]);
            p.drawRoundedRect(QRectF(1 + 3 * i, 2 + 3 * i, 8, 7), 1.2, 1.2);
        }
        p.end();
        // Written through Qt's ICO writer. save returns false when no writer for that format is
        // available, and then only the message is printed.
        if (!img.convertToFormat(QImage::Format_ARGB32).save(outDir + "/Brivalo_icon.ico", "ICO"))
            fprintf(stderr, "cannot write Brivalo_icon.ico\n");
    }
    ghostRemovalIcons();
    // The splash is drawn at 480 × 300 and at 960 × 600.
    splashPicture("splash.png", 1);
    splashPicture("splash@2x.png", 2);
    return 0;
}
