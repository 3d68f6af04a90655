// The window's layout over its background picture: geometry and properties of
// every control, the picture's regions under them, the icon, and the hover
// captions with real mouse events.  Also run under Xvfb at several screen
// resolutions (see CMakeLists.txt), where the same checks hold.

#include "TestSupport.h"

#include "app/Picture.h"

#include <QFontInfo>
#include <QScreen>

#include <cstring>

namespace {

// The lists' colour. The picture's panels, the list palettes and the rendered lists are all
// compared against it.
const QColor kListColour(0xA0, 0x9E, 0xCD);

// True when red, green and blue each differ by at most tolerance; alpha is ignored. For example,
// (160,158,205) against (163,155,205) passes at tolerance 3 and fails at tolerance 2.
bool Near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

/// The window as it is drawn, one sample per window pixel (the middle of the
/// device pixels that a window pixel covers at a whole scale factor).
class Rendered
{
public:
    // The scale is the grabbed image's width over the window's logical width, using integer
    // division. At device pixel ratio 2, an 834-wide window grabs to 1668 pixels, giving scale 2.
    explicit Rendered(QWidget& window)
        : m_image(window.grab().toImage())
        , m_scale(m_image.width() / window.width())
    {
    }
    // At scale 2, window pixel (10,5) reads image pixel (21,11), the lower-right middle of its 2x2
    // block. At scale 1 it reads (10,5) itself.
    QColor at(int x, int y) const { return m_image.pixelColor(x * m_scale + m_scale / 2, y * m_scale + m_scale / 2); }
    int scale() const { return m_scale; }

private:
    QImage m_image;
    int m_scale;
};

/// The bounding box of the picture's pixels inside `area` that differ clearly
/// from the ground just left of the area (the drawn symbol).
QRect InkIn(const QImage& picture, const QRect& area)
{
    // Starts as a null QRect. Uniting a null rect with a 1x1 rect yields that rect, so the box
    // grows from the first ink pixel and stays null when no pixel differs.
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // The ground is read per row from the column just left of the area, so area.left() must be
        // at least 1. A picture whose ground changes down the rows is followed row by row.
        const QColor ground = picture.pixelColor(area.left() - 1, y);
        for (int x = area.left(); x <= area.right(); ++x) {
            // A tolerance of 40 per channel means faint antialiasing close to the ground colour
            // does not count as ink.
            if (!Near(picture.pixelColor(x, y), ground, 40))
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

QPoint Centre(QWidget* widget)
{
    // geometry() is in the parent's coordinates. For the form's direct children that is window
    // coordinates, so the point goes straight to QTest::mouseMove on the form's window.
    return widget->geometry().center();
}

// The visibility of the three hover captions, compared as one value so that a failed QCOMPARE
// prints all three.
struct Captions
{
    bool start, pause, stop;
    bool operator==(const Captions& other) const
    {
        return start == other.start && pause == other.pause && stop == other.stop;
    }
};

// Uses isVisible rather than isVisibleTo, so the result is only meaningful once the form is shown.
// Every hover test calls ShowAndConfirmNotice first.
Captions Shown(TForm1& form)
{
    return {form.LStart->isVisible(), form.LPAUSE->isVisible(), form.LSTOp->isVisible()};
}

// QCOMPARE prints this text for both sides when two Captions differ. The buffer comes from qstrdup
// and QTest deletes it with delete[].
char* toString(const Captions& c)
{
    return qstrdup(QByteArray("start=") + QByteArray::number(c.start) + " pause=" + QByteArray::number(c.pause)
                   + " stop=" + QByteArray::number(c.stop));
}

}  // namespace

// Each slot that needs the form builds a FreshProgram of its own and reaches the form through
// program.form().
class tst_Layout : public QObject
{
    Q_OBJECT

private slots:
    void window()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        // Fixed size: the same 834x592 for size, minimum and maximum. That is one row taller than
        // the 834x591 picture, and renderedWindow expects that last row to show only the window
        // colour.
        QCOMPARE(form.size(), QSize(834, 592));
        QCOMPARE(form.minimumSize(), QSize(834, 592));
        QCOMPARE(form.maximumSize(), QSize(834, 592));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // The title, system-menu and close hints must be set, and the minimize and maximize hints
        // cleared, so only the close button remains.
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form.windowTitle(), QStringLiteral("Solvana - Quorvel V1.21"));
        // Centred on its screen when first shown, with its title bar (which
        // Windows draws; a window manager on X11 adds its own later).
        const QRect screen = form.screen()->availableGeometry();
        // The diagnostic text gives both the client and the frame geometry, because a window
        // manager may add its frame after the window is first shown.
        const QString where = QString("window %1,%2 %3x%4 (frame %5,%6 %7x%8), screen %9x%10")
                                  .arg(form.geometry().x()).arg(form.geometry().y())
                                  .arg(form.width()).arg(form.height())
                                  .arg(form.frameGeometry().x()).arg(form.frameGeometry().y())
                                  .arg(form.frameGeometry().width()).arg(form.frameGeometry().height())
                                  .arg(screen.width()).arg(screen.height());
        // The frame's centre must lie within one pixel of the available area's centre on each
        // axis. The pixel of slack covers the half pixel left over when the frame and screen sizes
        // differ by an odd number.
        QVERIFY2(std::abs(form.frameGeometry().center().x() - screen.center().x()) <= 1, qPrintable(where));
        QVERIFY2(std::abs(form.frameGeometry().center().y() - screen.center().y()) <= 1, qPrintable(where));
    }

    void controls_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("fontHeight");  // 0: none of its own
        QTest::addColumn<bool>("white");
        QTest::addColumn<bool>("shown");
        // Rows follow the form's child order checked in stackingOrder. A fontHeight of 0 skips the
        // font checks, and white checks both text roles.
        QTest::newRow("Image1") << "Image1" << QRect(0, 0, 834, 592) << 0 << false << true;
        QTest::newRow("Label1") << "Label1" << QRect(608, 224, 201, 22) << 19 << true << true;
        QTest::newRow("Shape1") << "Shape1" << QRect(680, 296, 65, 73) << 0 << false << true;
        QTest::newRow("Shape2") << "Shape2" << QRect(672, 448, 73, 73) << 0 << false << true;
        QTest::newRow("Shape3") << "Shape3" << QRect(672, 376, 73, 73) << 0 << false << true;
        // The three captions start hidden. Their width here is only a lower bound, as controls
        // explains.
        QTest::newRow("LStart") << "LStart" << QRect(744, 320, 39, 22) << 19 << true << false;
        QTest::newRow("LPAUSE") << "LPAUSE" << QRect(736, 397, 54, 22) << 19 << true << false;
        QTest::newRow("LSTOp") << "LSTOp" << QRect(744, 472, 40, 22) << 19 << true << false;
        QTest::newRow("lt") << "lt" << QRect(608, 256, 201, 22) << 19 << true << true;
        QTest::newRow("lbh") << "lbh" << QRect(32, 168, 265, 391) << 16 << true << true;
        QTest::newRow("lbg") << "lbg" << QRect(330, 168, 263, 391) << 16 << true << true;
        QTest::newRow("m") << "m" << QRect(352, 25, 434, 89) << 13 << false << false;
        QTest::newRow("ComboBox1") << "ComboBox1" << QRect(635, 166, 155, 24) << 13 << false << true;
    }

    void controls()
    {
        QFETCH(QString, control);
        QFETCH(QRect, geometry);
        QFETCH(int, fontHeight);
        QFETCH(bool, white);
        QFETCH(bool, shown);
        FreshProgram program;
        TForm1& form = program.form();
        const std::map<QString, QWidget*> byName = {
            {"Image1", form.Image1}, {"Label1", form.Label1}, {"Shape1", form.Shape1}, {"Shape2", form.Shape2},
            {"Shape3", form.Shape3}, {"LStart", form.LStart}, {"LPAUSE", form.LPAUSE}, {"LSTOp", form.LSTOp},
            {"lt", form.lt},         {"lbh", form.lbh},       {"lbg", form.lbg},       {"m", form.m},
            {"ComboBox1", form.ComboBox1},
        };
        QWidget* widget = byName.at(control);
        // Only LStart, LPAUSE and LSTOp start with a capital L apart from Label1. The lists lbh
        // and lbg are lower case and get the exact geometry check.
        if (control.startsWith('L') && control != "Label1") {
            // A caption's box fits its text: its place is fixed, and it is
            // widened where the text's ink needs it.
            QCOMPARE(widget->pos(), geometry.topLeft());
            QCOMPARE(widget->height(), geometry.height());
            // The width may exceed the table's by 0 to 3 pixels. For example, LStart, listed at
            // 39, passes anywhere from 39 to 42.
            QVERIFY(widget->width() >= geometry.width() && widget->width() <= geometry.width() + 3);
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }
        // isVisibleTo(&form) works without showing the form, since it only looks at explicit
        // hiding between the widget and the form.
        QCOMPARE(widget->isVisibleTo(&form), shown);
        if (fontHeight > 0) {
            // Both the requested pixel size and the size QFontInfo resolves must match. A
            // substituted font of another height, or one set by point size, fails here.
            QCOMPARE(widget->font().pixelSize(), fontHeight);
            QCOMPARE(QFontInfo(widget->font()).pixelSize(), fontHeight);
            QCOMPARE(widget->font().weight(), QFont::Normal);
            QVERIFY(QFontInfo(widget->font()).family() == "Arial"
                    || QFontInfo(widget->font()).family() == "Liberation Sans");
        }
        if (white) {
            // Both roles are checked: labels paint text with WindowText, list entries with Text.
            QCOMPARE(widget->palette().color(QPalette::WindowText), QColor(Qt::white));
            QCOMPARE(widget->palette().color(QPalette::Text), QColor(Qt::white));
        }
    }

    void stackingOrder()
    {
        FreshProgram program;
        TForm1& form = program.form();
        // children() lists widgets in stacking order, bottom first. So Image1 must lie beneath
        // everything and ComboBox1 on top.
        const QList<QWidget*> expected = {form.Image1, form.Label1, form.Shape1, form.Shape2, form.Shape3,
                                          form.LStart, form.LPAUSE, form.LSTOp, form.lt,
                                          form.lbh,    form.lbg,    form.m,      form.ComboBox1};
        QList<QWidget*> children;
        for (QObject* child : form.children()) {
            // Children that are not widgets are skipped, so only the stacking of widgets is
            // compared.
            if (auto* widget = qobject_cast<QWidget*>(child))
                children.append(widget);
        }
        QCOMPARE(children, expected);
    }

    void propertiesOfTheLiveControls()
    {
        FreshProgram program;
        TForm1& form = program.form();
        for (TListBox* list : {form.lbh, form.lbg}) {
            QCOMPARE(list->palette().color(QPalette::Base), kListColour);
            QCOMPARE(list->frameShape(), QFrame::NoFrame);
            QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
            QVERIFY(!list->isSortingEnabled());
            // Rows are 18 pixels high with no gap: row 0 is 18 high and row 1 starts at 18.
            QCOMPARE(list->visualItemRect(list->item(0)).height(), 18);
            QCOMPARE(list->visualItemRect(list->item(1)).top(), 18);
        }
        // 21 entries fit; the longest complaint list (19) needs no scrolling.
        QCOMPARE(form.lbh->viewport()->height() / 18, 21);
        // Fills lbg for each group listed in lbh. No complaint list may exceed the 21 rows that
        // fit, so lbg never has to scroll.
        for (int group = 0; group < form.lbh->count(); ++group) {
            form.FillComplaintList(group);
            QVERIFY(form.lbg->count() <= 21);
        }
        // One "keine Verbindung" entry followed by three identical "USB" entries.
        QCOMPARE(form.ComboBox1->count(), 4);
        QCOMPARE(form.ComboBox1->itemText(0), QStringLiteral("keine Verbindung"));
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(form.ComboBox1->itemText(i), QStringLiteral("USB"));
        QVERIFY(!form.ComboBox1->isEditable());
        // Disabled. theDropDownPassesTheMouseToThePicture also expects a click not to open it.
        QVERIFY(!form.ComboBox1->isEnabled());
        QCOMPARE(form.Label1->alignment(), Qt::AlignHCenter | Qt::AlignTop);
        QCOMPARE(form.lt->alignment(), Qt::AlignHCenter | Qt::AlignTop);
        QVERIFY(!form.Label1->autoFillBackground() && !form.lt->autoFillBackground());
        // Tab order: only the two lists take the focus, lbh first.
        const auto nextTabStop = [&form](QWidget* from) {
            for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
                if (w != &form && w->parentWidget() == &form && (w->focusPolicy() & Qt::TabFocus)
                    && w->isVisibleTo(&form) && w->isEnabled())
                    return w;
            }
            return from;
        };
        // Together the two checks form a two-stop cycle: Tab goes from lbh to lbg and from lbg
        // back to lbh, so no other control is a tab stop.
        QCOMPARE(nextTabStop(form.lbh), form.lbg);
        QCOMPARE(nextTabStop(form.lbg), form.lbh);
    }

    void picture()
    {
        const QImage& picture = BackgroundPicture();
        // One row shorter than the 592-row window.
        QCOMPARE(picture.size(), QSize(834, 591));
        // The panels are the lists' colour.
        for (QPoint p : {QPoint(33, 167), QPoint(150, 400), QPoint(295, 556), QPoint(329, 167), QPoint(460, 300),
                         QPoint(591, 555)})
            QVERIFY2(Near(picture.pixelColor(p), kListColour, 3), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        // The drop-down drawing's white field, the banner.
        QVERIFY(Near(picture.pixelColor(660, 178), Qt::white, 8));
        // The banner's white is accepted at either of two points.
        QVERIFY(Near(picture.pixelColor(400, 30), Qt::white, 8) || Near(picture.pixelColor(150, 30), Qt::white, 8));
        // The transport symbols lie inside their hotspots.
        const QRect playInk = InkIn(picture, QRect(681, 297, 63, 71));
        const QRect pauseInk = InkIn(picture, QRect(673, 377, 62, 70));
        const QRect stopInk = InkIn(picture, QRect(673, 449, 62, 70));
        // Each symbol's ink must fit a tighter box and exceed a minimum width, so an empty or
        // shifted symbol fails. The next three checks tie the ink to the hotspot rectangles in
        // controls_data: Shape3 holds pause and Shape2 holds stop.
        QVERIFY(QRect(691, 305, 36, 49).contains(playInk) && playInk.width() > 25);
        QVERIFY(QRect(691, 389, 30, 40).contains(pauseInk) && pauseInk.width() > 20);
        QVERIFY(QRect(687, 464, 40, 39).contains(stopInk) && stopInk.width() > 30);
        QVERIFY(QRect(680, 296, 65, 73).contains(playInk));
        QVERIFY(QRect(672, 376, 73, 73).contains(pauseInk));
        QVERIFY(QRect(672, 448, 73, 73).contains(stopInk));
        // The status area is plain ground: nothing drawn behind the white texts.
        QVERIFY(InkIn(picture, QRect(609, 224, 200, 54)).isEmpty());
    }

    // The picture is built into the program as embed_picture's output; what does
    // not have its shape must give no picture rather than a garbled one.
    void embeddedPictureNeedsItsExactShape_data()
    {
        // Each row pairs the raw bytes with the size EmbeddedPicture must give; QSize(0,0) means a
        // null image.
        QTest::addColumn<QByteArray>("embedded");
        QTest::addColumn<QSize>("size");
        // Writes width and height as 4-byte unsigned values in host byte order at offsets 0 and 4.
        // Any further header bytes stay zero.
        const auto header = [](uint32_t width, uint32_t height) {
            QByteArray bytes(int(kEmbeddedPictureHeader_bytes), '\0');
            std::memcpy(bytes.data(), &width, 4);
            std::memcpy(bytes.data() + 4, &height, 4);
            return bytes;
        };
        // Two pixels of four bytes each: exactly the 8 pixel bytes a 2x1 picture needs after the
        // header.
        const QByteArray pixels = QByteArray::fromHex("112233FF445566FF");
        QTest::newRow("two pixels") << header(2, 1) + pixels << QSize(2, 1);
        QTest::newRow("empty") << QByteArray() << QSize(0, 0);
        // Only the first eight bytes survive, the width and height fields.
        QTest::newRow("header cut short") << header(2, 1).left(8) << QSize(0, 0);
        // A 2x2 picture needs 16 pixel bytes, but only 8 follow the header.
        QTest::newRow("a row missing") << header(2, 2) + pixels << QSize(0, 0);
        QTest::newRow("a byte too many") << header(2, 1) + pixels + 'x' << QSize(0, 0);
        // A zero width with no pixel bytes: a header describing no pixels is refused.
        QTest::newRow("no width") << header(0, 1) << QSize(0, 0);
    }

    void embeddedPictureNeedsItsExactShape()
    {
        QFETCH(QByteArray, embedded);
        QFETCH(QSize, size);
        const QImage picture = EmbeddedPicture(embedded);
        QCOMPARE(picture.size(), size);
        // Null results end here, so only the "two pixels" row reaches the pixel checks.
        if (picture.isNull())
            return;
        QCOMPARE(picture.format(), QImage::Format_RGB32);
        // pixel() on RGB32 reads each 32-bit word. On a little-endian machine, bytes 11 22 33 FF
        // read as 0xFF332211, which is qRgb(0x33,0x22,0x11).
        QCOMPARE(picture.pixel(0, 0), qRgb(0x33, 0x22, 0x11));
        QCOMPARE(picture.pixel(1, 0), qRgb(0x66, 0x55, 0x44));
        // The image shows the embedded bytes themselves.
        QCOMPARE(static_cast<const void*>(picture.constBits()),
                 static_cast<const void*>(embedded.constData() + kEmbeddedPictureHeader_bytes));
    }

    void icon()
    {
        // After conversion every pixel is 0xffRRGGBB, so the masks below compare only the colour.
        const QImage icon = ProgramIcon().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(icon.size(), QSize(32, 32));
        // The alpha check runs on the original icon, since the RGB32 copy never has an alpha
        // channel.
        QVERIFY(!ProgramIcon().hasAlphaChannel());
        QSet<QRgb> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                colours.insert(icon.pixel(x, y));
        // The icon may use at most 16 distinct colours.
        QVERIFY(colours.size() <= 16);
        // Each bar covers rows top to bottom inclusive. Columns 1 and 30 must carry the bar's
        // colour and the outer columns 0 and 31 the border value.
        const struct { int top, bottom; QRgb colour; } bars[] = {
            {1, 4, 0x800080}, {6, 9, 0x0000FF}, {11, 14, 0x008080}, {16, 19, 0x008000}, {21, 24, 0xFFFF00},
            {26, 30, 0xFF0000}};
        for (const auto& bar : bars) {
            for (int y = bar.top; y <= bar.bottom; ++y) {
                QCOMPARE(icon.pixel(1, y) & 0xFFFFFF, bar.colour);
                QCOMPARE(icon.pixel(30, y) & 0xFFFFFF, bar.colour);
                QCOMPARE(icon.pixel(0, y) & 0xFFFFFF, QRgb(0x808080));
                QCOMPARE(icon.pixel(31, y) & 0xFFFFFF, QRgb(0x808080));
            }
        }
        // The rows between and around the bars hold the border value at column 15.
        for (int y : {0, 5, 10, 15, 20, 25, 31})
            QCOMPARE(icon.pixel(15, y) & 0xFFFFFF, QRgb(0x808080));
    }

    void renderedWindow()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        // With no entries, nothing but the list colour can appear at the sampled points inside
        // lbg.
        form.lbg->clear();  // an empty list shows nothing but its colour
        // Lets pending layout and paint events run before the window is grabbed.
        QTest::qWait(0);
        const Rendered window(form);
        const QColor windowColour = form.palette().color(QPalette::Window);
        // The window and button colours must match.
        QCOMPARE(windowColour, form.palette().color(QPalette::Button));
        // Row 591 lies below the 591-row picture, so only the form's own background shows there.
        // Every seventh column is sampled.
        for (int x = 0; x < 834; x += 7)
            QCOMPARE(window.at(x, 591), windowColour);
        // Each list merges with its panel: the same colour inside the list and on
        // the panel just outside it.
        QVERIFY(Near(window.at(450, 300), kListColour, 0));
        // Row 166 lies just above the lists' top edge at 168, on the panel. It is compared with
        // tolerance 3, as the picture is; inside the lists the match must be exact.
        QVERIFY(Near(window.at(450, 166), kListColour, 3));
        QVERIFY(Near(window.at(150, 550), kListColour, 0));
        QVERIFY(Near(window.at(150, 166), kListColour, 3));
        // The picture shows around the live controls, pixel for pixel.
        const QImage& picture = BackgroundPicture();
        // Points outside every live control, including one inside a hotspot (710,330). The
        // rendered window must match the picture within 2 per channel.
        for (QPoint p : {QPoint(5, 5), QPoint(700, 80), QPoint(710, 330), QPoint(800, 560), QPoint(610, 270)})
            QVERIFY(Near(window.at(p.x(), p.y()), picture.pixelColor(p), 2));
        // Labels are transparent: the status area's ground shows beside the text.
        QVERIFY(Near(window.at(612, 226), picture.pixelColor(612, 226), 2));
    }

    // --- Hover captions -----------------------------------------------------

    void hover()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QWindow* window = form.windowHandle();
        // The moves go to the form's QWindow in window coordinates, so the application sees real
        // mouse-move events.
        const auto move = [&](QPoint p) { QTest::mouseMove(window, p); };

        QCOMPARE(Shown(form), (Captions{false, false, false}));
        move(Centre(form.Shape1));
        QCOMPARE(Shown(form), (Captions{true, false, false}));
        // Straight onto the pause symbol.
        move(Centre(form.Shape3));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
        move(Centre(form.Shape2));
        QCOMPARE(Shown(form), (Captions{false, false, true}));
        // Row 448: Pause lies above Stop.
        move(QPoint(700, 448));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
        // Onto a list, a label: nothing changes.
        move(QPoint(450, 300));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
        move(QPoint(700, 230));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
        // The picture hides it.
        move(QPoint(100, 100));
        QCOMPARE(Shown(form), (Captions{false, false, false}));
    }

    void captionHoldsItsInkOnceShown_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("tableWidth");
        // These widths are the ones listed for the captions in controls_data.
        QTest::newRow("Start") << "Start" << 39;
        QTest::newRow("Pause") << "Pause" << 54;
        QTest::newRow("Stop") << "Stop" << 40;
    }

    void captionHoldsItsInkOnceShown()
    {
        QFETCH(QString, caption);
        QFETCH(int, tableWidth);
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        const std::map<QString, std::pair<QLabel*, QWidget*>> byText = {
            {"Start", {form.LStart, form.Shape1}}, {"Pause", {form.LPAUSE, form.Shape3}},
            {"Stop", {form.LSTOp, form.Shape2}}};
        const auto [label, hotspot] = byText.at(caption);
        QTest::mouseMove(form.windowHandle(), Centre(hotspot));
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), caption);
        // tightBoundingRect().right() is the last inked column, so adding 1 gives the width needed
        // from x = 0. A right() of 41, for example, needs a box at least 42 wide.
        const int ink_px = QFontMetrics(label->font()).tightBoundingRect(caption).right() + 1;
        QVERIFY2(label->width() >= ink_px, qPrintable(QStringLiteral("%1 < %2").arg(label->width()).arg(ink_px)));
        // The width must be exactly the larger of the listed width and the ink width, no wider.
        QCOMPARE(label->width(), std::max(tableWidth, ink_px));
        QCOMPARE(label->height(), 22);
    }

    void captionTakesTheMouseWhereItOverlapsItsHotspot()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QWindow* window = form.windowHandle();
        // Column 720 is inside Shape1 (680 to 744) and left of LStart's box, which starts at 744.
        QTest::mouseMove(window, QPoint(720, 330));
        QCOMPARE(Shown(form), (Captions{true, false, false}));
        // Column 744 is both Shape1's last column and LStart's first.
        QTest::mouseMove(window, QPoint(744, 330));  // on the caption, still over Shape1
        QCOMPARE(Shown(form), (Captions{true, false, false}));
        // Column 770 is inside LStart (744 to at least 782) and beyond Shape1.
        QTest::mouseMove(window, QPoint(770, 330));  // the caption itself
        QCOMPARE(Shown(form), (Captions{true, false, false}));
        // Column 800 is past LStart's right edge even with three extra pixels of width.
        QTest::mouseMove(window, QPoint(800, 330));  // beyond it, the blue ground
        QCOMPARE(Shown(form), (Captions{false, false, false}));

        // LPAUSE covers columns 736-744 of Shape3 while shown.
        QTest::mouseMove(window, QPoint(700, 400));
        QTest::mouseMove(window, QPoint(740, 400));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
        // Hidden, it takes nothing: moving from Start over Shape3's column 740
        // shows Pause.
        QTest::mouseMove(window, QPoint(700, 330));
        QTest::mouseMove(window, QPoint(740, 400));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
    }

    void pressAndDragKeepsTheCaptionOfTheHotspot()
    {
        FreshProgram program({"G", "A\trot\t1"});
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QWindow* window = form.windowHandle();
        QTest::mouseMove(window, Centre(form.Shape3));
        // The press starts Qt's implicit mouse grab. Until release, moves are delivered to the
        // widget under the press, not to whatever is under the cursor.
        QTest::mousePress(window, Qt::LeftButton, {}, Centre(form.Shape3));
        QCOMPARE(Shown(form), (Captions{false, true, false}));  // pressing changes nothing
        QTest::mouseMove(window, Centre(form.Shape1));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
        QTest::mouseMove(window, QPoint(100, 100));
        QCOMPARE(Shown(form), (Captions{false, true, false}));
        // After releasing away from the hotspot, a further move is needed before the picture under
        // the cursor hides the caption.
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(window, QPoint(101, 100));
        QCOMPARE(Shown(form), (Captions{false, false, false}));
    }

    void theDropDownPassesTheMouseToThePicture()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QWindow* window = form.windowHandle();
        QTest::mouseMove(window, Centre(form.Shape1));
        QCOMPARE(Shown(form), (Captions{true, false, false}));
        // The combo box's centre lies over the picture. The captions must hide there, just as on
        // plain picture.
        QTest::mouseMove(window, Centre(form.ComboBox1));
        QCOMPARE(Shown(form), (Captions{false, false, false}));
        // Nor can it be opened.
        QTest::mouseClick(window, Qt::LeftButton, {}, Centre(form.ComboBox1));
        // The click must not show the drop-down's list view.
        QVERIFY(!form.ComboBox1->view()->isVisible());
    }

    void fontsAtTheirPixelHeights()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        // The window keeps its pixel geometry whatever the screen's resolution
        // (run-under-xvfb names the resolution it set).
        if (qEnvironmentVariableIsSet("QUORVEL_TEST_DPI"))
            QCOMPARE(qRound(form.screen()->logicalDotsPerInch()), qEnvironmentVariableIntValue("QUORVEL_TEST_DPI"));
        // A device pixel ratio of exactly 1 keeps the window at 834x592 device pixels at every
        // resolution tried.
        QCOMPARE(form.devicePixelRatioF(), 1.0);
        QWindow* window = form.windowHandle();
        QCOMPARE(window->size(), QSize(834, 592));
        for (QWidget* widget : std::initializer_list<QWidget*>{form.Label1, form.lt, form.lbh, form.lbg})
            QCOMPARE(QFontInfo(widget->font()).pixelSize(), widget == form.lbh || widget == form.lbg ? 16 : 19);
        // The captions' ink fits their boxes once they show.
        const std::pair<QLabel*, QWidget*> captions[] = {
            {form.LStart, form.Shape1}, {form.LPAUSE, form.Shape3}, {form.LSTOp, form.Shape2}};
        for (const auto& [caption, hotspot] : captions) {
            QTest::mouseMove(window, Centre(hotspot));
            QVERIFY(caption->isVisible());
            const QRect ink = QFontMetrics(caption->font()).tightBoundingRect(caption->text());
            // The ink's last column must be left of the box's width, so no letter is clipped at
            // the right.
            QVERIFY2(ink.right() < caption->width(), qPrintable(caption->text()));
        }
    }
};

QUORVEL_TEST_MAIN(tst_Layout)
#include "tst_layout.moc"
