// The picture decoder: the background picture, and pictures it must refuse
// without reading or writing out of bounds; the pictures built into the
// program, and how the window's picture control draws them.

#include "TestSupport.h"

#include "app/Controls.h"
#include "app/Picture.h"

#include <QFile>
#include <QPainter>
#include <QRegion>

namespace {

/// The background picture as committed; the program holds it decoded.
QByteArray Background()
{
    QFile file(QStringLiteral(QUORVEL_BACKGROUND_JPEG));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The JPEG with the size in its frame header (SOF0, SOF1 or SOF2) replaced.
QByteArray WithClaimedSize(QByteArray jpeg, quint16 width_px, quint16 height_px)
{
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) {
            // Marker, length (2 bytes), precision, height, width.
            jpeg[i + 5] = char(height_px >> 8);
            jpeg[i + 6] = char(height_px & 0xFF);
            jpeg[i + 7] = char(width_px >> 8);
            jpeg[i + 8] = char(width_px & 0xFF);
            return jpeg;
        }
    }
    return {};
}

}  // namespace

class tst_Picture : public QObject
{
    Q_OBJECT

private slots:
    void background()
    {
        QCOMPARE(DecodeJpeg(Background()).size(), QSize(834, 591));
        QCOMPARE(BackgroundPicture().size(), QSize(834, 591));
    }

    void builtInPicturesAreTheAssetsDecoded()
    {
        // Decoded when the program was built, by the same decoders.
        QCOMPARE(BackgroundPicture(), DecodeJpeg(Background()));
        const QImage icon(QStringLiteral(QUORVEL_ICON_PNG));
        QVERIFY(!icon.isNull());
        QCOMPARE(ProgramIcon(), icon.convertToFormat(QImage::Format_RGB32));
    }

    void drawnPixelForPixelWhereverItIsUncovered()
    {
        // The window repaints the picture in the region that the controls
        // above it leave: several rectangles, one of them past the picture's
        // bottom row.  After the first frame the picture's pages are handed
        // back to the system; the next frame reads them again.
        TImage image(nullptr);
        image.resize(834, 592);
        image.SetPicture(BackgroundPicture());
        const QRegion region = QRegion(0, 0, 834, 168) + QRegion(297, 168, 33, 424) + QRegion(600, 300, 234, 292);
        const QImage picture = BackgroundPicture().copy();
        for (const char* frame : {"first frame", "second frame"}) {
            const QRgb unpainted = qRgb(1, 2, 3);
            QImage target(834, 592, QImage::Format_RGB32);
            target.fill(unpainted);
            image.render(&target, QPoint(), region, QWidget::RenderFlags());
            for (int y = 0; y < target.height(); ++y) {
                for (int x = 0; x < target.width(); ++x) {
                    const QRgb expected =
                        region.contains(QPoint(x, y)) && y < picture.height() ? picture.pixel(x, y) : unpainted;
                    if (target.pixel(x, y) != expected)
                        QFAIL(qPrintable(QString("%1: pixel %2,%3").arg(frame).arg(x).arg(y)));
                }
            }
        }
        QCOMPARE(BackgroundPicture(), picture);
    }

    void onlyTheBackgroundPictureIsReleased()
    {
        // An image of the program's own memory keeps its pixels.
        QImage own(64, 2048, QImage::Format_RGB32);
        own.fill(qRgb(10, 20, 30));
        ReleaseEmbeddedPicturePages(own);
        QCOMPARE(own.pixel(63, 2047), qRgb(10, 20, 30));
        QCOMPARE(own.pixel(0, 0), qRgb(10, 20, 30));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        const QByteArray background = Background();
        QVERIFY(!WithClaimedSize(background, 834, 591).isEmpty());
        // The size a damaged file once claimed: gigabytes that cannot be had.
        QTest::newRow("64701 x 63408") << WithClaimedSize(background, 64701, 63408);
        QTest::newRow("one side too long") << WithClaimedSize(background, 16385, 8);
        QTest::newRow("too many pixels") << WithClaimedSize(background, 9000, 9000);
        QTest::newRow("no width") << WithClaimedSize(background, 0, 591);
        QTest::newRow("header cut short") << background.left(300);
        QTest::newRow("not a JPEG") << QByteArray("GIF89a");
        QTest::newRow("empty") << QByteArray();
    }

    void refused()
    {
        QFETCH(QByteArray, jpeg);
        QVERIFY(DecodeJpeg(jpeg).isNull());
    }

    void smallerClaimStillDecodes()
    {
        // The data is read as far as the claimed size reaches.
        QCOMPARE(DecodeJpeg(WithClaimedSize(Background(), 400, 300)).size(), QSize(400, 300));
    }
};

QUORVEL_TEST_MAIN(tst_Picture)
#include "tst_picture.moc"
