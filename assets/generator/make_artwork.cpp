// make_artwork: draws the main window's background picture and the program icon
// from code and writes them into the assets folder.
//
//   make_artwork <assets-dir>
//
// writes <assets-dir>/background.jpg, icon.png, icon-48.png and icon.ico.
// scripts/make-artwork builds and runs it.  The picture's regions are pinned to the pixel boxes under
// which the main window places its controls, so every box below is inclusive and
// in window client coordinates.

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kPictureWidth_px = 834;
constexpr int kPictureHeight_px = 591;
constexpr int kJpegQuality = 92;

/// An inclusive pixel box: columns left..right, rows top..bottom.
struct PixelBox
{
    int left, top, right, bottom;

    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    /// The box as integer rectangle (all its pixels).
    QRect rect() const { return QRect(left, top, width(), height()); }
    /// The area the box's pixels cover in painter coordinates.
    QRectF area() const { return QRectF(left, top, width(), height()); }
};

constexpr PixelBox kBanner{138, 17, 695, 131};
constexpr PixelBox kLeftHeading{39, 148, 166, 160};
constexpr PixelBox kRightHeading{333, 148, 455, 160};
constexpr PixelBox kLeftPanel{32, 166, 297, 558};
constexpr PixelBox kRightPanel{328, 166, 593, 557};
// The panels less their shadow columns: flat list colour.
constexpr PixelBox kLeftPanelBody{kLeftPanel.left, kLeftPanel.top, kLeftPanel.right - 1, kLeftPanel.bottom};
constexpr PixelBox kRightPanelBody{kRightPanel.left, kRightPanel.top, kRightPanel.right - 1, kRightPanel.bottom};
// The borderless lists sit on the panels; every pixel they cover must carry the
// panel colour or the lists do not merge with their panels.
constexpr PixelBox kLeftList{32, 168, 296, 558};
constexpr PixelBox kRightList{330, 168, 592, 558};
constexpr PixelBox kDropDown{636, 167, 783, 190};
constexpr PixelBox kPlaySymbol{691, 305, 726, 353};
constexpr PixelBox kPauseSymbol{691, 389, 720, 428};
constexpr PixelBox kStopSymbol{687, 464, 726, 502};
constexpr int kLeftStripLastColumn = 7;
constexpr int kRightStripFirstColumn = 825;

const QColor kPanelColour(0xA0, 0x9E, 0xCD);
const QColor kPanelShadow(46, 48, 98);
const QColor kHeadingColour(27, 37, 108);

/// One colour band of the edge strips, rows firstRow..lastRow.
struct Band
{
    int firstRow, lastRow;
    QColor full;
};

// From the top: red, orange, yellow, yellow-green, light blue, lavender, pink.
const std::array<Band, 7> kBands{{
    {0, 109, QColor(218, 38, 46)},
    {110, 199, QColor(242, 131, 28)},
    {200, 289, QColor(250, 212, 34)},
    {290, 370, QColor(148, 196, 52)},
    {371, 451, QColor(76, 168, 230)},
    {452, 525, QColor(156, 136, 214)},
    {526, 590, QColor(234, 118, 178)},
}};

/// Linear mix of two colours; t = 0 gives a, t = 1 gives b.
QColor mix(const QColor& a, const QColor& b, double t)
{
    auto channel = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                  channel(a.blue(), b.blue()));
}

/// The pale end of a band: the full colour mostly washed out with white.
QColor pale(const QColor& full)
{
    return mix(Qt::white, full, 0.22);
}

/// The ground colour of picture row y: near white at the top, mid blue behind the
/// status captions and the transport symbols, dark blue at the bottom.
QColor groundColour(int y_px)
{
    // Stops of a monotone cubic through (row, colour): light behind the banner and
    // the dark headings, falling to mid blue above the status captions so that
    // white text on it reads well, then slowly to dark blue.
    struct Stop
    {
        double row;
        double rgb[3];
    };
    static const Stop stops[] = {
        {0, {239, 243, 251}},     {128, {226, 231, 246}}, {158, {203, 211, 239}},
        {224, {104, 116, 192}},   {340, {78, 89, 174}},   {470, {57, 66, 155}},
        {590, {40, 47, 135}},
    };
    constexpr int n = int(sizeof stops / sizeof stops[0]);
    const double y = std::clamp(double(y_px), stops[0].row, stops[n - 1].row);
    int k = 0;
    while (k < n - 2 && y > stops[k + 1].row)
        ++k;

    double out[3];
    for (int c = 0; c < 3; ++c) {
        // Fritsch-Carlson tangents keep each channel monotone between stops, so the
        // gradient never overshoots into a visible band.
        auto secant = [&](int i) {
            return (stops[i + 1].rgb[c] - stops[i].rgb[c]) / (stops[i + 1].row - stops[i].row);
        };
        auto tangent = [&](int i) {
            if (i == 0)
                return secant(0);
            if (i == n - 1)
                return secant(n - 2);
            const double a = secant(i - 1), b = secant(i);
            if (a * b <= 0)
                return 0.0;
            const double h0 = stops[i].row - stops[i - 1].row;
            const double h1 = stops[i + 1].row - stops[i].row;
            return 3 * (h0 + h1) / ((2 * h1 + h0) / a + (h1 + 2 * h0) / b);
        };
        const double h = stops[k + 1].row - stops[k].row;
        const double t = (y - stops[k].row) / h;
        const double t2 = t * t, t3 = t2 * t;
        out[c] = (2 * t3 - 3 * t2 + 1) * stops[k].rgb[c] + (t3 - 2 * t2 + t) * h * tangent(k) +
                 (-2 * t3 + 3 * t2) * stops[k + 1].rgb[c] + (t3 - t2) * h * tangent(k + 1);
    }
    return QColor(int(std::lround(out[0])), int(std::lround(out[1])), int(std::lround(out[2])));
}

/// Fills the whole picture with the vertical ground gradient, row by row so that
/// each row is one exact colour.
void paintGround(QPainter& p)
{
    for (int y = 0; y < kPictureHeight_px; ++y)
        p.fillRect(QRect(0, y, kPictureWidth_px, 1), groundColour(y));
}

/// The colour bands down the left and right picture edges.
void paintEdgeStrips(QPainter& p)
{
    for (const Band& band : kBands) {
        for (int y = band.firstRow; y <= band.lastRow; ++y) {
            const double t = double(y - band.firstRow) / (band.lastRow - band.firstRow);
            const QColor c = mix(pale(band.full), band.full, t);
            p.fillRect(QRect(0, y, kLeftStripLastColumn + 1, 1), c);
            p.fillRect(QRect(kRightStripFirstColumn, y, kPictureWidth_px - kRightStripFirstColumn, 1), c);
        }
    }
}

/// A horizontal gradient through the full band colours, left to right.
QLinearGradient rainbowAcross(double left, double right)
{
    QLinearGradient g(left, 0, right, 0);
    for (size_t i = 0; i < kBands.size(); ++i)
        g.setColorAt(double(i) / (kBands.size() - 1), kBands[i].full);
    return g;
}

/// Saturated versions of the band colours, for the logo and the transport symbols
/// where the pale edge tones would look washed out.
const std::array<QColor, 7> kSpectrum{{
    QColor(226, 36, 48), QColor(247, 136, 22), QColor(252, 206, 16), QColor(122, 190, 48),
    QColor(34, 156, 226), QColor(128, 102, 214), QColor(226, 84, 164),
}};

/// The emblem: a pendant lamp whose cone of light is split into seven beams in
/// the spectrum colours, fading out downwards.  Drawn in a 100 x 100 design box
/// whose top-left corner is at origin, scaled by scale; the cord reaches up to
/// cordTop (picture coordinates).
void paintLampEmblem(QPainter& p, QPointF origin, double scale, double cordTop)
{
    p.save();
    p.translate(origin);
    p.scale(scale, scale);

    const double rimY = 40, floorY = 99;
    const double rimLeft = 27, rimRight = 73, floorLeft = 3, floorRight = 97;
    const double gap = 1.4;
    const int n = int(kSpectrum.size());
    for (int i = 0; i < n; ++i) {
        const double t0 = double(i) / n, t1 = double(i + 1) / n;
        auto at = [](double a, double b, double t) { return a + (b - a) * t; };
        QPainterPath beam;
        beam.moveTo(at(rimLeft, rimRight, t0) + gap / 4, rimY);
        beam.lineTo(at(rimLeft, rimRight, t1) - gap / 4, rimY);
        beam.lineTo(at(floorLeft, floorRight, t1) - gap, floorY);
        beam.lineTo(at(floorLeft, floorRight, t0) + gap, floorY);
        beam.closeSubpath();
        QLinearGradient fade(0, rimY, 0, floorY);
        QColor strong = kSpectrum[size_t(i)], soft = strong, none = strong;
        strong.setAlpha(235);
        soft.setAlpha(120);
        none.setAlpha(0);
        fade.setColorAt(0.0, strong);
        fade.setColorAt(0.5, soft);
        fade.setColorAt(1.0, none);
        p.fillPath(beam, fade);
    }

    // Shade: a bell flaring from a narrow crown to a wide rim, on a short cord.
    const double cordTopDesign = (cordTop - origin.y()) / scale;
    p.fillRect(QRectF(49.1, cordTopDesign, 1.8, 10 - cordTopDesign), QColor(24, 32, 100));
    QPainterPath shade;
    shade.moveTo(41, 9);
    shade.lineTo(59, 9);
    shade.cubicTo(61, 24, 70, 31, 78, 35);
    shade.quadTo(81, 37, 80, 39.5);
    shade.quadTo(79.5, 42, 76, 42);
    shade.lineTo(24, 42);
    shade.quadTo(20.5, 42, 20, 39.5);
    shade.quadTo(19, 37, 22, 35);
    shade.cubicTo(30, 31, 39, 24, 41, 9);
    shade.closeSubpath();
    QLinearGradient body(20, 0, 80, 0);
    body.setColorAt(0, QColor(30, 40, 118));
    body.setColorAt(0.35, QColor(64, 82, 176));
    body.setColorAt(1, QColor(22, 30, 96));
    p.fillPath(shade, body);
    QPainterPath shine;
    shine.moveTo(44.5, 13);
    shine.cubicTo(43.5, 23, 38, 29, 31, 33.5);
    p.strokePath(shine, QPen(QColor(255, 255, 255, 140), 1.8, Qt::SolidLine, Qt::RoundCap));

    p.restore();
}

/// The banner: white to its very edges, the logo (emblem and wordmark) centred on
/// it, underlined by a slender rule in the band colours that fades out at both ends.
void paintBanner(QPainter& p)
{
    const QRectF area = kBanner.area();
    p.fillRect(kBanner.rect(), Qt::white);

    const double ruleInset = 16, ruleHeight = 3, ruleBottomMargin = 5;
    const double ruleTop = area.bottom() - ruleBottomMargin - ruleHeight;
    const QRectF rule(area.left() + ruleInset, ruleTop, area.width() - 2 * ruleInset, ruleHeight);
    p.fillRect(rule, rainbowAcross(rule.left(), rule.right()));
    QLinearGradient ends(rule.left(), 0, rule.right(), 0);
    ends.setColorAt(0.0, QColor(255, 255, 255, 255));
    ends.setColorAt(0.12, QColor(255, 255, 255, 0));
    ends.setColorAt(0.88, QColor(255, 255, 255, 0));
    ends.setColorAt(1.0, QColor(255, 255, 255, 255));
    p.fillRect(rule, ends);
    // The logo centres on the banner above the rule.
    const double ruleBand_px = area.bottom() - ruleTop;

    QFont wordFont("Liberation Sans");
    wordFont.setBold(true);
    wordFont.setPixelSize(60);
    wordFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    QPainterPath word;
    word.addText(0, 0, wordFont, QStringLiteral("Quorvel"));

    QFont tagFont("Liberation Sans");
    tagFont.setPixelSize(12);
    tagFont.setLetterSpacing(QFont::AbsoluteSpacing, 3.2);
    QPainterPath tag;
    tag.addText(0, 0, tagFont, QStringLiteral("FARBLICHT-THERAPIE"));

    const double emblemSize = 92;
    const double gap = 14;
    const QRectF wordInk = word.boundingRect();
    const QRectF tagInk = tag.boundingRect();
    const double groupWidth = emblemSize + gap + wordInk.width();
    const double groupLeft = std::round(area.center().x() - groupWidth / 2);
    const double contentMid = area.top() + (area.height() - ruleBand_px) / 2;

    // The lamp hangs from the banner's top edge.
    paintLampEmblem(p, QPointF(groupLeft, contentMid - emblemSize / 2 + 1), emblemSize / 100,
                    kBanner.top);

    // Wordmark and tag line form one block centred on the emblem.
    const double tagGap = 9;
    const double blockHeight = wordInk.height() + tagGap + tagInk.height();
    const double wordLeft = groupLeft + emblemSize + gap;
    const double wordTop = std::round(contentMid - blockHeight / 2);
    const QPainterPath placedWord =
        word.translated(wordLeft - wordInk.left(), wordTop - wordInk.top());
    QLinearGradient wordShade(0, wordTop, 0, wordTop + wordInk.height());
    wordShade.setColorAt(0, QColor(48, 64, 156));
    wordShade.setColorAt(1, QColor(24, 32, 100));
    p.fillPath(placedWord, wordShade);

    const double tagTop = wordTop + wordInk.height() + tagGap;
    const double tagLeft = wordLeft + 3 + (wordInk.width() - 3 - tagInk.width()) / 2;
    p.fillPath(tag.translated(tagLeft - tagInk.left(), tagTop - tagInk.top()), QColor(104, 114, 160));
}

/// Text as an outline scaled so that its ink fills the box: capitals condensed to
/// the box width and stretched to its height.
QPainterPath fittedText(const QString& text, const QFont& font, const QRectF& box)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF ink = path.boundingRect();
    QTransform t;
    t.translate(box.left(), box.top());
    t.scale(box.width() / ink.width(), box.height() / ink.height());
    t.translate(-ink.left(), -ink.top());
    return t.map(path);
}

/// A panel heading in dark blue capitals whose ink lies inside the box.
void paintHeading(QPainter& p, const PixelBox& box, const QString& text)
{
    QFont font("Liberation Sans");
    font.setBold(true);
    font.setPixelSize(18);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    // A small inset keeps antialiased edges from spilling into the neighbouring pixels.
    const double inset = 0.12;
    p.fillPath(fittedText(text, font, box.area().adjusted(inset, inset, -inset, -inset)),
               kHeadingColour);
}

/// A list panel: flat panel colour under the whole list, a dark shadow column
/// along the panel's right edge.
void paintPanel(QPainter& p, const PixelBox& panel, const PixelBox& list)
{
    p.fillRect(panel.rect(), kPanelColour);
    p.fillRect(list.rect(), kPanelColour);
    p.fillRect(QRect(panel.right, panel.top, 1, panel.height()), kPanelShadow);
}

/// The drawing of an empty drop-down box: white field, button with a down arrow.
void paintDropDown(QPainter& p)
{
    const QRectF box = kDropDown.area();
    const QColor border(122, 136, 178);
    const double buttonWidth = 18;

    p.fillRect(kDropDown.rect(), border);
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    p.fillRect(inner, Qt::white);

    const QRectF button(inner.right() - buttonWidth, inner.top(), buttonWidth, inner.height());
    QLinearGradient face(0, button.top(), 0, button.bottom());
    face.setColorAt(0, QColor(250, 251, 255));
    face.setColorAt(1, QColor(210, 217, 238));
    p.fillRect(button, face);
    p.fillRect(QRectF(button.left() - 1, button.top(), 1, button.height()), QColor(176, 186, 214));

    const QPointF c = button.center() + QPointF(0, 0.5);
    QPainterPath arrow;
    arrow.moveTo(c + QPointF(-4.5, -2.5));
    arrow.lineTo(c + QPointF(4.5, -2.5));
    arrow.lineTo(c + QPointF(0, 2.5));
    arrow.closeSubpath();
    p.fillPath(arrow, QColor(36, 46, 96));
}

/// Fills a transport symbol's outline with the seven band colours as stripes from
/// top to bottom, lays a gloss over its upper half and a light rim inside its edge.
void paintStripedSymbol(QPainter& p, const QPainterPath& shape, const PixelBox& box)
{
    const QRectF area = box.area();
    QLinearGradient stripes(0, area.top(), 0, area.bottom());
    // Each stripe shades from a lighter tone to its full colour, like the edge bands;
    // neighbouring stops almost touch so the stripe borders stay crisp.
    const double n = double(kSpectrum.size());
    const double seam = 0.0015;
    for (size_t i = 0; i < kSpectrum.size(); ++i) {
        const double from = i / n, to = (i + 1) / n;
        stripes.setColorAt(i == 0 ? 0.0 : from + seam, mix(Qt::white, kSpectrum[i], 0.8));
        stripes.setColorAt(i + 1 == kSpectrum.size() ? 1.0 : to - seam, kSpectrum[i]);
    }
    p.fillPath(shape, stripes);

    p.save();
    p.setClipPath(shape);
    QLinearGradient gloss(0, area.top(), 0, area.top() + area.height() * 0.5);
    gloss.setColorAt(0, QColor(255, 255, 255, 80));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(shape, gloss);
    // Drawn on the outline and clipped to the shape, the rim lies wholly inside.
    p.strokePath(shape, QPen(QColor(255, 255, 255, 90), 1.6));
    p.restore();
}

/// Play triangle, pause bars and stop square, each filling its box.
void paintTransportSymbols(QPainter& p)
{
    const QRectF play = kPlaySymbol.area();
    QPainterPath triangle;
    triangle.moveTo(play.topLeft());
    triangle.lineTo(play.right(), play.center().y());
    triangle.lineTo(play.bottomLeft());
    triangle.closeSubpath();
    paintStripedSymbol(p, triangle, kPlaySymbol);

    const QRectF pause = kPauseSymbol.area();
    const double barWidth = 11, radius = 1.5;
    QPainterPath bars;
    bars.addRoundedRect(QRectF(pause.left(), pause.top(), barWidth, pause.height()), radius, radius);
    bars.addRoundedRect(QRectF(pause.right() - barWidth, pause.top(), barWidth, pause.height()),
                        radius, radius);
    paintStripedSymbol(p, bars, kPauseSymbol);

    QPainterPath square;
    square.addRoundedRect(kStopSymbol.area(), radius, radius);
    paintStripedSymbol(p, square, kStopSymbol);
}

/// The whole background picture.
QImage drawBackground()
{
    QImage image(kPictureWidth_px, kPictureHeight_px, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    paintGround(p);
    paintEdgeStrips(p);
    paintBanner(p);
    paintHeading(p, kLeftHeading, QStringLiteral("HAUPTGRUPPEN"));
    paintHeading(p, kRightHeading, QStringLiteral("BESCHWERDEN"));
    paintPanel(p, kLeftPanel, kLeftList);
    paintPanel(p, kRightPanel, kRightList);
    paintDropDown(p);
    paintTransportSymbols(p);
    p.end();
    return image;
}

// ---------------------------------------------------------------------------
// JPEG

/// Encodes an image as baseline JFIF JPEG with three YCbCr components, none of
/// them subsampled.
QByteArray encodeJpeg(const QImage& image, int quality)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);

    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Full-resolution chroma: subsampled colour would smear the panel and symbol
    // edges into their neighbours.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
        // The luminance table for all three components: the coarse standard chroma
        // table cannot hold the sharp colour steps at the panel edges, the finer one
        // keeps them to within a step or two.
        cinfo.comp_info[c].quant_tbl_no = 0;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = TRUE;
    cinfo.write_JFIF_header = TRUE;

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    QByteArray out(reinterpret_cast<const char*>(buffer), int(size));
    std::free(buffer);
    return out;
}

/// Decodes a JPEG the way the program does (libjpeg, accurate integer DCT).
QImage decodeJpeg(const QByteArray& data)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

/// Largest per-channel difference between the decoded pixels of a box and a colour.
int worstDeviation(const QImage& decoded, const PixelBox& box, const QColor& want)
{
    int worst = 0;
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) {
            const QColor got = decoded.pixelColor(x, y);
            worst = std::max({worst, std::abs(got.red() - want.red()),
                              std::abs(got.green() - want.green()),
                              std::abs(got.blue() - want.blue())});
        }
    return worst;
}

/// Pinned pixels (panels, lists, the ground around the symbols) may come back
/// from the JPEG this far off per channel.
constexpr int kMaxPinnedDeviation = 2;

/// One pass of libjpeg's accurate integer inverse DCT (jidctint.c) over eight
/// values, descaled by descaleBits.
void idctPass(const long long in[8], long long out[8], int descaleBits)
{
    constexpr int kConstBits = 13;
    const long long z1e = (in[2] + in[6]) * 4433;
    const long long tmp2e = z1e + in[6] * -15137;
    const long long tmp3e = z1e + in[2] * 6270;
    const long long tmp0e = (in[0] + in[4]) * (1LL << kConstBits);
    const long long tmp1e = (in[0] - in[4]) * (1LL << kConstBits);
    const long long e0 = tmp0e + tmp3e, e3 = tmp0e - tmp3e;
    const long long e1 = tmp1e + tmp2e, e2 = tmp1e - tmp2e;

    long long tmp0 = in[7], tmp1 = in[5], tmp2 = in[3], tmp3 = in[1];
    long long z1 = tmp0 + tmp3, z2 = tmp1 + tmp2, z3 = tmp0 + tmp2, z4 = tmp1 + tmp3;
    const long long z5 = (z3 + z4) * 9633;
    tmp0 *= 2446;
    tmp1 *= 16819;
    tmp2 *= 25172;
    tmp3 *= 12299;
    z1 *= -7373;
    z2 *= -20995;
    z3 = z3 * -16069 + z5;
    z4 = z4 * -3196 + z5;
    const long long o0 = tmp0 + z1 + z3, o1 = tmp1 + z2 + z4;
    const long long o2 = tmp2 + z2 + z3, o3 = tmp3 + z1 + z4;

    auto descale = [descaleBits](long long x) { return (x + (1LL << (descaleBits - 1))) >> descaleBits; };
    out[0] = descale(e0 + o3);
    out[7] = descale(e0 - o3);
    out[1] = descale(e1 + o2);
    out[6] = descale(e1 - o2);
    out[2] = descale(e2 + o1);
    out[5] = descale(e2 - o1);
    out[3] = descale(e3 + o0);
    out[4] = descale(e3 - o0);
}

constexpr int kIdctPass1Descale = 13 - 2;
constexpr int kIdctPass2Descale = 13 + 2 + 3;

/// libjpeg's accurate integer inverse DCT of one block: quantised coefficients and
/// steps in natural order, samples 0..255 row by row.
void inverseDctIslow(const JCOEF* coef, const JQUANT_TBL* quant, int out[64])
{
    long long work[64];
    for (int col = 0; col < 8; ++col) {
        long long in[8], res[8];
        for (int r = 0; r < 8; ++r)
            in[r] = (long long)coef[r * 8 + col] * quant->quantval[r * 8 + col];
        idctPass(in, res, kIdctPass1Descale);
        for (int r = 0; r < 8; ++r)
            work[r * 8 + col] = res[r];
    }
    for (int row = 0; row < 8; ++row) {
        long long res[8];
        idctPass(work + row * 8, res, kIdctPass2Descale);
        for (int c = 0; c < 8; ++c)
            out[row * 8 + c] = int(std::clamp<long long>(res[c] + 128, 0, 255));
    }
}

/// libjpeg's YCbCr to RGB conversion (jdcolor.c) of one sample triple.
std::array<int, 3> yccToRgb(int y, int cb, int cr)
{
    constexpr int kScaleBits = 16;
    constexpr long long kHalf = 1LL << (kScaleBits - 1);
    // FIX(1.40200), FIX(0.34414), FIX(0.71414), FIX(1.77200) at 16 fraction bits.
    constexpr long long kCrR = 91881, kCbG = 22554, kCrG = 46802, kCbB = 116130;
    const long long x_cb = cb - 128, x_cr = cr - 128;
    const int r = y + int((kCrR * x_cr + kHalf) >> kScaleBits);
    const int g = y + int((-kCbG * x_cb + kHalf - kCrG * x_cr) >> kScaleBits);
    const int b = y + int((kCbB * x_cb + kHalf) >> kScaleBits);
    return {std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)};
}

/// The JPEG samples (Y, Cb, Cr) of a colour, as libjpeg's encoder computes them.
std::array<double, 3> rgbToYcc(const std::array<int, 3>& rgb)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    return {0.299 * r + 0.587 * g + 0.114 * b, -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
            0.5 * r - 0.418688 * g - 0.081312 * b + 128};
}

/// What one 8 x 8 block has to decode to: the drawing, within a step or two at
/// its pinned pixels and as near as may be everywhere else.
struct BlockGoal
{
    bool pinned[64];
    std::array<int, 3> wanted[64];
};

/// The three components' quantised coefficients of one block, natural order.
using BlockCoefficients = std::array<std::array<JCOEF, 64>, 3>;

/// How badly a block decodes: pinned misses beyond the tolerance outweigh all,
/// then pinned misses at all, then the squared deviation from the drawing of the
/// pixels left free.  worstPinned receives the worst pinned channel miss.
double blockCost(const BlockCoefficients& coef, const JQUANT_TBL* const quant[3],
                 const BlockGoal& goal, int* worstPinned = nullptr)
{
    int samples[3][64];
    for (size_t c = 0; c < 3; ++c)
        inverseDctIslow(coef[c].data(), quant[c], samples[c]);
    int worst = 0;
    double excessSum = 0, pinnedSum = 0, freeSum = 0;
    for (int i = 0; i < 64; ++i) {
        const std::array<int, 3> rgb = yccToRgb(samples[0][i], samples[1][i], samples[2][i]);
        for (size_t c = 0; c < 3; ++c) {
            if (goal.pinned[i]) {
                const int d = std::abs(rgb[c] - goal.wanted[i][c]);
                worst = std::max(worst, d);
                excessSum += std::max(0, d - kMaxPinnedDeviation);
                pinnedSum += d;
            } else {
                const double d = rgb[c] - goal.wanted[i][c];
                freeSum += d * d;
            }
        }
    }
    if (worstPinned)
        *worstPinned = worst;
    // Summed rather than worst excess, so that a move mending one of several
    // pixels out of tolerance already counts as progress.
    return excessSum * 1e12 + 64 * pinnedSum + freeSum;
}

/// Descends on blockCost by moving one coefficient, or two where no single move
/// helps, by one quantisation step, until no move helps.
void descend(BlockCoefficients& coef, const JQUANT_TBL* const quant[3], const BlockGoal& goal)
{
    constexpr int kMoves = 3 * 64;
    auto nudge = [&](int move, int step) {
        JCOEF& v = coef[size_t(move / 64)][size_t(move % 64)];
        v = JCOEF(v + step);
    };
    int worst = 0;
    double current = blockCost(coef, quant, goal, &worst);
    for (;;) {
        double best = current;
        int move1 = -1, move2 = -1, step1 = 0, step2 = 0;
        for (int m = 0; m < kMoves; ++m)
            for (int s : {+1, -1}) {
                nudge(m, s);
                const double c = blockCost(coef, quant, goal);
                nudge(m, -s);
                if (c < best) {
                    best = c;
                    move1 = m;
                    step1 = s;
                }
            }
        // Pairs of moves cost much more; they are worth it only while a pinned
        // pixel is still out of tolerance.
        if (move1 < 0 && worst > kMaxPinnedDeviation) {
            for (int m1 = 0; m1 < kMoves; ++m1)
                for (int m2 = m1 + 1; m2 < kMoves; ++m2)
                    for (int s1 : {+1, -1})
                        for (int s2 : {+1, -1}) {
                            nudge(m1, s1);
                            nudge(m2, s2);
                            const double c = blockCost(coef, quant, goal);
                            nudge(m1, -s1);
                            nudge(m2, -s2);
                            if (c < best) {
                                best = c;
                                move1 = m1;
                                move2 = m2;
                                step1 = s1;
                                step2 = s2;
                            }
                        }
        }
        if (move1 < 0)
            return;
        nudge(move1, step1);
        if (move2 >= 0)
            nudge(move2, step2);
        current = blockCost(coef, quant, goal, &worst);
    }
}

/// A column of coefficients (vertical frequencies only) for one component with
/// how far its pinned samples miss and how far its free samples stray.
struct ColumnCandidate
{
    std::array<JCOEF, 8> coef;
    double cost;
};

/// Coefficient columns whose pinned rows decode within one sample step of their
/// wanted samples while the one free row varies, best few first.  A block that is
/// the same in every column (a flat panel edge running across it) is described
/// by such a column, and its ideal coefficients move along a line as the free
/// row's value does; the lattice points met by rounding along that line are the
/// candidates, which the descent could not reach from the plain rounding.
std::vector<ColumnCandidate> columnCandidates(const JQUANT_TBL* quant, const bool pinnedRow[8],
                                              const double wantedRow[8])
{
    int pinnedSample[8];
    for (int r = 0; r < 8; ++r)
        pinnedSample[r] = int(std::lround(wantedRow[r]));
    constexpr size_t kKeep = 16;
    constexpr double kScanStep = 1.0 / 32;
    std::vector<ColumnCandidate> found;
    std::array<JCOEF, 8> previous{};
    for (double freeSample = 0; freeSample <= 255; freeSample += kScanStep) {
        std::array<JCOEF, 8> coef;
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int r = 0; r < 8; ++r)
                sum += ((pinnedRow[r] ? pinnedSample[r] : freeSample) - 128) * std::cos((2 * r + 1) * v * M_PI / 16);
            // F(0, v) = 1/4 C(0) C(v) summed over the block, whose eight columns are equal.
            const double cv = v == 0 ? 1 / std::sqrt(2.0) : 1.0;
            coef[size_t(v)] = JCOEF(std::lround(2 * cv / std::sqrt(2.0) * sum / quant->quantval[v * 8]));
        }
        if (coef == previous)
            continue;
        previous = coef;

        long long in[8], work[8];
        for (int v = 0; v < 8; ++v)
            in[v] = (long long)coef[size_t(v)] * quant->quantval[v * 8];
        idctPass(in, work, kIdctPass1Descale);
        int worst = 0;
        double cost = 0;
        for (int r = 0; r < 8; ++r) {
            // With only the first column of coefficients set, the decoder's row pass
            // reduces to descaling the first value.
            const int sample = int(std::clamp<long long>(((work[r] + 16) >> 5) + 128, 0, 255));
            if (pinnedRow[r]) {
                const int d = std::abs(sample - pinnedSample[r]);
                worst = std::max(worst, d);
                cost += 64.0 * d;
            } else {
                cost += (sample - wantedRow[r]) * (sample - wantedRow[r]);
            }
        }
        if (worst <= 1)
            found.push_back({coef, cost});
    }
    std::sort(found.begin(), found.end(),
              [](const ColumnCandidate& a, const ColumnCandidate& b) { return a.cost < b.cost; });
    if (found.size() > kKeep)
        found.resize(kKeep);
    return found;
}

/// Tries a block built from vertical frequencies only, following the column of
/// the goal with the most pinned pixels; replaces coef if that decodes better.
void tryColumnBlock(BlockCoefficients& coef, const JQUANT_TBL* const quant[3], const BlockGoal& goal)
{
    int column = 0, mostPinned = -1, pinnedColumns = 0;
    for (int col = 0; col < 8; ++col) {
        int n = 0;
        for (int r = 0; r < 8; ++r)
            n += goal.pinned[r * 8 + col];
        pinnedColumns += n > 0;
        if (n > mostPinned) {
            mostPinned = n;
            column = col;
        }
    }
    // Only a panel edge running across (nearly) the whole block, leaving one row free.
    if (pinnedColumns < 6 || mostPinned != 7)
        return;
    bool pinnedRow[8];
    double wantedRow[3][8];
    for (int r = 0; r < 8; ++r) {
        pinnedRow[r] = goal.pinned[r * 8 + column];
        const std::array<double, 3> ycc = rgbToYcc(goal.wanted[r * 8 + column]);
        for (size_t c = 0; c < 3; ++c)
            wantedRow[c][r] = ycc[c];
    }
    std::vector<ColumnCandidate> candidates[3];
    for (size_t c = 0; c < 3; ++c) {
        candidates[c] = columnCandidates(quant[c], pinnedRow, wantedRow[c]);
        if (candidates[c].empty())
            return;
    }

    double best = blockCost(coef, quant, goal);
    BlockCoefficients trial{};
    for (const ColumnCandidate& y : candidates[0])
        for (const ColumnCandidate& cb : candidates[1])
            for (const ColumnCandidate& cr : candidates[2]) {
                const ColumnCandidate* picked[3] = {&y, &cb, &cr};
                for (size_t c = 0; c < 3; ++c)
                    for (size_t v = 0; v < 8; ++v)
                        trial[c][v * 8] = picked[c]->coef[v];
                const double cost = blockCost(trial, quant, goal);
                if (cost < best) {
                    best = cost;
                    coef = trial;
                }
            }
}

/// Encodes the picture as encodeJpeg does, then pins chosen pixels to the drawing:
/// the panels must come back in the list colour, and the ground just around the
/// symbols and the drop-down must stay ground.  Quantisation disturbs the blocks
/// that sharp edges cross, and no choice of source pixels fixes that, so the
/// quantised coefficients of those blocks are refined directly against an exact
/// model of libjpeg's accurate decoder; blocks of an unsubsampled baseline JPEG
/// decode independently.
QByteArray encodePinnedJpeg(const QImage& image, int quality)
{
    constexpr int kBlock_px = 8;
    const QImage target = image.convertToFormat(QImage::Format_RGB888);
    const QByteArray plain = encodeJpeg(target, quality);
    auto inside = [](const PixelBox& b, int x, int y) {
        return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
    };
    // The panels (less their shadow columns) and the lists on them; the ring of
    // pixels just around each transport symbol and the drop-down drawing, and the
    // ground column beside the right edge strip, so that these end where their
    // boxes end.
    const PixelBox panelBoxes[] = {kLeftPanelBody, kRightPanelBody, kLeftList, kRightList};
    const PixelBox ringedBoxes[] = {kPlaySymbol, kPauseSymbol, kStopSymbol, kDropDown};
    const PixelBox besideStrip{kRightStripFirstColumn - 1, 0, kRightStripFirstColumn - 1,
                               kPictureHeight_px - 1};
    auto isPinned = [&](int x, int y) {
        for (const PixelBox& b : panelBoxes)
            if (inside(b, x, y))
                return true;
        if (inside(besideStrip, x, y))
            return true;
        for (const PixelBox& b : ringedBoxes)
            if (!inside(b, x, y) && inside({b.left - 1, b.top - 1, b.right + 1, b.bottom + 1}, x, y))
                return true;
        return false;
    };

    jpeg_decompress_struct src;
    jpeg_error_mgr srcErrors;
    src.err = jpeg_std_error(&srcErrors);
    jpeg_create_decompress(&src);
    jpeg_mem_src(&src, reinterpret_cast<const unsigned char*>(plain.constData()),
                 static_cast<unsigned long>(plain.size()));
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    const JQUANT_TBL* const quant[3] = {src.comp_info[0].quant_table, src.comp_info[1].quant_table,
                                        src.comp_info[2].quant_table};

    // Blocks cut alike from a flat panel edge pose the same problem; solve it once.
    std::map<QByteArray, BlockCoefficients> solved;
    for (int by = 0; by * kBlock_px < target.height(); ++by)
        for (int bx = 0; bx * kBlock_px < target.width(); ++bx) {
            BlockGoal goal;
            bool any = false;
            for (int i = 0; i < 64; ++i) {
                const int x = bx * kBlock_px + i % 8, y = by * kBlock_px + i / 8;
                goal.pinned[i] = isPinned(x, y);
                any = any || goal.pinned[i];
                const uchar* rgb = target.constScanLine(std::min(y, target.height() - 1)) +
                                   3 * std::min(x, target.width() - 1);
                goal.wanted[i] = {rgb[0], rgb[1], rgb[2]};
            }
            if (!any)
                continue;

            JCOEF* blocks[3];
            BlockCoefficients coef;
            for (size_t c = 0; c < 3; ++c) {
                JBLOCKARRAY row = src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&src),
                                                              coefficients[c], JDIMENSION(by), 1, TRUE);
                blocks[c] = row[0][bx];
                std::copy_n(blocks[c], 64, coef[c].begin());
            }
            int worst = 0;
            blockCost(coef, quant, goal, &worst);
            if (worst == 0)
                continue;

            QByteArray key(reinterpret_cast<const char*>(coef.data()), int(sizeof coef));
            key.append(reinterpret_cast<const char*>(goal.pinned), int(sizeof goal.pinned));
            key.append(reinterpret_cast<const char*>(goal.wanted), int(sizeof goal.wanted));
            auto known = solved.find(key);
            if (known != solved.end()) {
                coef = known->second;
            } else {
                tryColumnBlock(coef, quant, goal);
                descend(coef, quant, goal);
                solved[key] = coef;
            }
            for (size_t c = 0; c < 3; ++c)
                std::copy_n(coef[c].begin(), 64, blocks[c]);
        }

    jpeg_compress_struct dst;
    jpeg_error_mgr dstErrors;
    dst.err = jpeg_std_error(&dstErrors);
    jpeg_create_compress(&dst);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&dst, &buffer, &size);
    jpeg_copy_critical_parameters(&src, &dst);
    dst.optimize_coding = TRUE;
    jpeg_write_coefficients(&dst, coefficients);
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    QByteArray out(reinterpret_cast<const char*>(buffer), int(size));
    std::free(buffer);

    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
    return out;
}

// ---------------------------------------------------------------------------
// Icon

// The classic 16-colour palette; the icon uses grey and six of the others.
const std::array<QRgb, 16> kIconPalette{{
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
}};
constexpr int kIconSize_px = 32;
/// The size drawn besides: menus use 48 pixels, which is no whole multiple of 32.
constexpr int kMenuIconSize_px = 48;

/// Palette index of a colour of kIconPalette.
uint8_t paletteIndex(QRgb colour)
{
    return uint8_t(std::find(kIconPalette.begin(), kIconPalette.end(), colour) - kIconPalette.begin());
}

/// The icon as palette indices, row by row, at a size in pixels: a grey ground
/// whose one-pixel frame stays grey, and six bars across the width inside the
/// frame, separated by grey rows, size / 32 of them rounded.  The bars share
/// the remaining rows equally; the last takes what is left over.  At 32 pixels
/// that is bars of 4 rows (the last of 5) with one-row gaps, at 48 bars of 6
/// rows with two-row gaps.
std::vector<uint8_t> iconPixels(int size_px)
{
    const QRgb barColours[] = {0xFF800080, 0xFF0000FF, 0xFF008080, 0xFF008000, 0xFFFFFF00, 0xFFFF0000};
    const int barCount = 6;
    const int gap_px = (size_px + 16) / 32;
    const int barRows_px = size_px - 2 - (barCount - 1) * gap_px;
    std::vector<uint8_t> pixels(size_t(size_px * size_px), paletteIndex(0xFF808080));
    int row = 1;
    for (int bar = 0; bar < barCount; ++bar) {
        const int height_px =
            bar + 1 < barCount ? barRows_px / barCount : barRows_px - (barCount - 1) * (barRows_px / barCount);
        for (int y = row; y < row + height_px; ++y)
            for (int x = 1; x <= size_px - 2; ++x)
                pixels[size_t(y * size_px + x)] = paletteIndex(barColours[bar]);
        row += height_px + gap_px;
    }
    return pixels;
}

void appendBigEndian32(QByteArray& out, uint32_t v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

void appendLittleEndian16(QByteArray& out, uint16_t v)
{
    out.append(char(v)).append(char(v >> 8));
}

void appendLittleEndian32(QByteArray& out, uint32_t v)
{
    appendLittleEndian16(out, uint16_t(v));
    appendLittleEndian16(out, uint16_t(v >> 16));
}

uint32_t crc32(const QByteArray& data)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (char byte : data)
        c = table[(c ^ uint8_t(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

/// A 4-bit palette PNG of the icon drawn at a size; Qt itself would widen it to
/// 8 bits per pixel.
QByteArray encodeIconPng(const std::vector<uint8_t>& pixels, int size_px)
{
    auto chunk = [](QByteArray& out, const char* type, const QByteArray& data) {
        appendBigEndian32(out, uint32_t(data.size()));
        const QByteArray typed = QByteArray(type) + data;
        out.append(typed);
        appendBigEndian32(out, crc32(typed));
    };

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian32(header, uint32_t(size_px));
    appendBigEndian32(header, uint32_t(size_px));
    header.append(char(4)).append(char(3)).append(char(0)).append(char(0)).append(char(0));
    chunk(png, "IHDR", header);

    QByteArray palette;
    for (QRgb c : kIconPalette)
        palette.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    chunk(png, "PLTE", palette);

    QByteArray raw;
    for (int y = 0; y < size_px; ++y) {
        raw.append(char(0)); // filter: none
        for (int x = 0; x < size_px; x += 2)
            raw.append(char(pixels[size_t(y * size_px + x)] << 4 | pixels[size_t(y * size_px + x + 1)]));
    }
    // qCompress yields a zlib stream behind a four-byte length of its own.
    chunk(png, "IDAT", qCompress(raw, 9).mid(4));
    chunk(png, "IEND", QByteArray());
    return png;
}

/// A Windows icon file with the icon as one 4-bit bitmap and an all-opaque mask.
QByteArray encodeIconIco(const std::vector<uint8_t>& pixels)
{
    const int rowBytes = kIconSize_px / 2;
    const int maskRowBytes = 4; // 32 mask bits, already a multiple of four bytes
    const uint32_t bitmapSize = 40 + 16 * 4 + uint32_t(kIconSize_px * (rowBytes + maskRowBytes));

    QByteArray ico;
    appendLittleEndian16(ico, 0); // reserved
    appendLittleEndian16(ico, 1); // icon
    appendLittleEndian16(ico, 1); // one image
    ico.append(char(kIconSize_px)).append(char(kIconSize_px)).append(char(16)).append(char(0));
    appendLittleEndian16(ico, 1); // planes
    appendLittleEndian16(ico, 4); // bits per pixel
    appendLittleEndian32(ico, bitmapSize);
    appendLittleEndian32(ico, 6 + 16);

    appendLittleEndian32(ico, 40);
    appendLittleEndian32(ico, kIconSize_px);
    appendLittleEndian32(ico, 2 * kIconSize_px); // colour bitmap and mask stacked
    appendLittleEndian16(ico, 1);
    appendLittleEndian16(ico, 4);
    appendLittleEndian32(ico, 0); // uncompressed
    appendLittleEndian32(ico, uint32_t(kIconSize_px * (rowBytes + maskRowBytes)));
    appendLittleEndian32(ico, 0);
    appendLittleEndian32(ico, 0);
    appendLittleEndian32(ico, 16);
    appendLittleEndian32(ico, 0);
    for (QRgb c : kIconPalette)
        ico.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append(char(0));
    // Bitmap rows run bottom-up.
    for (int y = kIconSize_px - 1; y >= 0; --y)
        for (int x = 0; x < kIconSize_px; x += 2)
            ico.append(char(pixels[size_t(y * kIconSize_px + x)] << 4 |
                            pixels[size_t(y * kIconSize_px + x + 1)]));
    ico.append(QByteArray(kIconSize_px * maskRowBytes, '\0'));
    return ico;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <assets-dir>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);

    // Another family would silently change every text metric the layout relies on.
    QFont probe("Liberation Sans");
    probe.setBold(true);
    if (QFontInfo(probe).family() != QLatin1String("Liberation Sans")) {
        std::fprintf(stderr, "make_artwork: font Liberation Sans (fonts-liberation) not found\n");
        return 1;
    }

    const QImage background = drawBackground();
    const QByteArray jpeg = encodePinnedJpeg(background, kJpegQuality);

    // The lists have no border, so the panels must come back in the list colour.
    const QImage decoded = decodeJpeg(jpeg);
    int worst = 0;
    for (const PixelBox& box : {kLeftList, kRightList, kLeftPanelBody, kRightPanelBody})
        worst = std::max(worst, worstDeviation(decoded, box, kPanelColour));
    if (worst > kMaxPinnedDeviation) {
        std::fprintf(stderr, "make_artwork: panel colour comes back off by %d\n", worst);
        return 1;
    }

    const std::vector<uint8_t> icon = iconPixels(kIconSize_px);
    const std::vector<uint8_t> menuIcon = iconPixels(kMenuIconSize_px);
    const QByteArray png = encodeIconPng(icon, kIconSize_px);
    const QByteArray menuPng = encodeIconPng(menuIcon, kMenuIconSize_px);
    const QByteArray ico = encodeIconIco(icon);
    // The icon files are hand-assembled, so read them back as any loader would.
    struct Written
    {
        const QByteArray& file;
        const std::vector<uint8_t>& pixels;
        int size_px;
    };
    for (const Written& written : {Written{png, icon, kIconSize_px}, Written{ico, icon, kIconSize_px},
                                   Written{menuPng, menuIcon, kMenuIconSize_px}}) {
        const QImage readBack = QImage::fromData(written.file);
        const int size_px = written.size_px;
        bool same = readBack.size() == QSize(size_px, size_px);
        for (int i = 0; same && i < size_px * size_px; ++i)
            same = readBack.pixel(i % size_px, i / size_px) == kIconPalette[written.pixels[size_t(i)]];
        if (!same) {
            std::fprintf(stderr, "make_artwork: an icon file does not read back as drawn\n");
            return 1;
        }
    }

    if (!writeFile(dir + QStringLiteral("/background.jpg"), jpeg) ||
        !writeFile(dir + QStringLiteral("/icon.png"), png) || !writeFile(dir + QStringLiteral("/icon.ico"), ico) ||
        !writeFile(dir + QStringLiteral("/icon-48.png"), menuPng))
        return 1;
    return 0;
}
