// The guide's pictures, drawn by the program itself: the window in use with
// numbered callouts on the parts the guide names, and the safety notice.
//
//   guide_pictures <folder>           writes fenster.png and hinweis.png there
//   guide_pictures --check <folder>   compares them with what the program draws
//
// The program draws on Qt's offscreen platform at 96 pixels per inch, with no
// font of the system: a font configuration without folders leaves the program
// its built-in Liberation Sans alone.  The window shows a treatment of the
// first complaint one second after Start, with a simulated lamp on the
// connection display.  Pictures drawn by the Qt release recorded beside them
// (qt-version.txt) must match pixel for pixel.  Another Qt release (with
// another FreeType) draws the letters' shapes and edges a little differently
// (Qt 6.8 against 6.4: thousands of pixels, spread over every text), so there
// the pictures are compared in squares of kBlock_px: a square's mean may
// differ by at most kBlockTolerance in a channel (6.8 against 6.4: under 6),
// which a moved control, another colour or another word still exceeds.

#include "app/QuorvelApplication.h"
#include "app/Unit1.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/LampExchange.h"
#include "lamp/simulated/SimulatedBus.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kBlock_px = 16;
constexpr double kBlockTolerance = 10.0;

const char* const kWindowPicture = "fenster.png";
const char* const kNoticePicture = "hinweis.png";
const char* const kQtVersionFile = "qt-version.txt";

class StillEngine : public TimerEngine
{
public:
    void start(int) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void fire()
    {
        if (m_active && onTimeout)
            onTimeout();
    }

private:
    bool m_active = false;
};

struct Callout
{
    int number;
    QPoint centre;
};

/// The numbers the guide refers to: 1 main groups, 2 complaints, 3 Start,
/// 4 Pause, 5 Stop, 6 the time display, 7 the connection display.
const Callout kCallouts[] = {
    {1, {184, 154}}, {2, {474, 154}}, {3, {660, 329}}, {4, {660, 408}},
    {5, {660, 483}}, {6, {620, 251}}, {7, {811, 178}},
};

void DrawCallouts(QImage& picture)
{
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    for (const Callout& callout : kCallouts) {
        const QRectF disc(callout.centre.x() - 11.5, callout.centre.y() - 11.5, 23, 23);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(QColor(0xC0, 0x10, 0x30));
        painter.drawEllipse(disc);
        painter.setPen(Qt::white);
        painter.drawText(disc, Qt::AlignCenter, QString::number(callout.number));
    }
}

struct Pictures
{
    QImage window;
    QImage notice;
};

/// The program as a user meets it: the window shown and activated, the safety
/// notice over it (drawn, then answered with OK), a lamp found, the first
/// complaint chosen and started, one second gone.
Pictures DrawPictures()
{
    ResetModuleState();
    SimulatedBus bus;
    UseDeviceLibrary(bus.asDeviceLibrary());
    SetSleepFunction([&bus](uint32_t duration_ms) { bus.advanceClock(duration_ms); });
    StillEngine* clock = nullptr;
    SetTimerEngineFactory([&clock] {
        auto engine = std::make_unique<StillEngine>();
        if (!clock)
            clock = engine.get();  // Timer1, the first timer the window makes
        return engine;
    });
    bus.attachTextLamp("Pavo-Trine", "SIM0001");

    Pictures pictures;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&poll, &pictures] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        pictures.notice = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    {
        TForm1 form;
        form.Create();
        form.ShowCentred();
        for (int i = 0; i < 2000 && pictures.notice.isNull(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        form.lbg->setFocus();
        form.lbg->SetItemIndex(0);
        form.lbgMouseDown(form.lbg, Qt::LeftButton, {}, 0, 0);
        form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
        clock->fire();
        QCoreApplication::processEvents();
        if (!pictures.notice.isNull())
            pictures.window = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    SetTimerEngineFactory(nullptr);
    ResetModuleState();
    if (!pictures.window.isNull())
        DrawCallouts(pictures.window);
    return pictures;
}

/// Pixels that differ by any amount.
qsizetype ChangedPixels(const QImage& a, const QImage& b)
{
    qsizetype changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            changed += (ra[x] & 0xFFFFFF) != (rb[x] & 0xFFFFFF);
    }
    return changed;
}

/// Squares of kBlock_px whose means differ by more than kBlockTolerance in a
/// channel.
qsizetype ChangedSquares(const QImage& a, const QImage& b)
{
    qsizetype changed = 0;
    for (int top = 0; top < a.height(); top += kBlock_px) {
        for (int left = 0; left < a.width(); left += kBlock_px) {
            double sum[3] = {0, 0, 0};
            int count = 0;
            for (int y = top; y < std::min(top + kBlock_px, a.height()); ++y) {
                const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
                const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
                for (int x = left; x < std::min(left + kBlock_px, a.width()); ++x, ++count) {
                    sum[0] += qRed(ra[x]) - qRed(rb[x]);
                    sum[1] += qGreen(ra[x]) - qGreen(rb[x]);
                    sum[2] += qBlue(ra[x]) - qBlue(rb[x]);
                }
            }
            const double worst = std::max({std::abs(sum[0]), std::abs(sum[1]), std::abs(sum[2])}) / count;
            changed += worst > kBlockTolerance;
        }
    }
    return changed;
}

bool Matches(const QString& path, const QImage& drawn, bool exact)
{
    QImage stored(path);
    if (stored.isNull()) {
        std::fprintf(stderr, "%s: missing or unreadable\n", qPrintable(path));
        return false;
    }
    stored = stored.convertToFormat(QImage::Format_RGB32);
    if (stored.size() != drawn.size()) {
        std::fprintf(stderr, "%s: %dx%d, the program draws %dx%d\n", qPrintable(path), stored.width(),
                     stored.height(), drawn.width(), drawn.height());
        return false;
    }
    if (exact) {
        const qsizetype changed = ChangedPixels(stored, drawn);
        std::printf("%s: %lld pixels differ (drawn by this Qt release: none may)\n", qPrintable(path),
                    static_cast<long long>(changed));
        return changed == 0;
    }
    const qsizetype changed = ChangedSquares(stored, drawn);
    std::printf("%s: %lld squares of %d pixels differ (drawn by another Qt release: none may)\n",
                qPrintable(path), static_cast<long long>(changed), kBlock_px);
    return changed == 0;
}

bool Save(const QImage& picture, const QString& path)
{
    // Highest compression: the pictures are part of the repository.
    if (picture.save(path, "PNG", 0))
        return true;
    std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 3 && QByteArray(argv[1]) == "--check";
    if (!(argc == 2 || check) || QByteArray(argv[1]).startsWith("-") != check) {
        std::fprintf(stderr, "usage: guide_pictures [--check] <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[argc - 1]));

    // No font of the system, the offscreen platform at 96 pixels per inch.
    QTemporaryDir fontconfigDir;
    const QString fontsConf = fontconfigDir.filePath(QStringLiteral("fonts.conf"));
    {
        QFile conf(fontsConf);
        if (!conf.open(QIODevice::WriteOnly))
            return 1;
        conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                   "<fontconfig><cachedir>" + fontconfigDir.path().toUtf8() + "/cache</cachedir></fontconfig>\n");
    }
    qputenv("FONTCONFIG_FILE", fontsConf.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_FONTDIR");
    qunsetenv("QT_SCALE_FACTOR");
    qputenv("QT_FONT_DPI", "96");

    PrepareApplicationStart();
    int qtArgc = 1;
    QuorvelApplication app(qtArgc, argv);
    InitialiseApplication(app);

    const Pictures pictures = DrawPictures();
    const QImage& window = pictures.window;
    const QImage& notice = pictures.notice;
    if (window.isNull() || notice.isNull()) {
        std::fprintf(stderr, "the program drew no picture\n");
        return 1;
    }
    const QString qtVersion = QString::fromLatin1(qVersion());
    if (!check) {
        QFile version(folder.filePath(QString::fromLatin1(kQtVersionFile)));
        const bool written = version.open(QIODevice::WriteOnly) && version.write(qtVersion.toLatin1() + "\n") > 0;
        return written && Save(window, folder.filePath(QString::fromLatin1(kWindowPicture)))
                       && Save(notice, folder.filePath(QString::fromLatin1(kNoticePicture)))
                   ? 0
                   : 1;
    }
    QFile version(folder.filePath(QString::fromLatin1(kQtVersionFile)));
    const bool sameQt = version.open(QIODevice::ReadOnly) && QString::fromLatin1(version.readAll()).trimmed() == qtVersion;
    const bool windowMatches = Matches(folder.filePath(QString::fromLatin1(kWindowPicture)), window, sameQt);
    const bool noticeMatches = Matches(folder.filePath(QString::fromLatin1(kNoticePicture)), notice, sameQt);
    if (windowMatches && noticeMatches)
        return 0;
    std::fprintf(stderr, "The guide's pictures no longer show what the program draws: scripts/guide-pictures "
                         "draws them anew (look at them before committing).\n");
    return 1;
}
