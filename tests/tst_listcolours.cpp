// The chosen entries of both lists stay visible and legible whatever the
// platform's selection colour: the platform's own style and colours (Fusion on
// Linux; under wine, in the Windows build, the Windows Vista style with the
// system's colours), Fusion and the Windows style with a selection colour as
// pale as Windows' themed one or as grey as its inactive one, and whichever
// list has the focus.

#include "TestSupport.h"

#include "app/ListColours.h"

#include <QStyleFactory>

namespace {

const QColor kListColour(0xA0, 0x9E, 0xCD);

/// The background of the entry at @p row, where no letter reaches: the
/// visible entry's right end (an entry may reach beyond the list's width).
QColor EntryBackground(TListBox* list, int row)
{
    const QImage picture = list->viewport()->grab().toImage();
    const QRect entry = list->visualItemRect(list->item(row)) & list->viewport()->rect();
    // Inside the focus frame that some styles draw along the entry's edges.
    return picture.pixelColor(entry.right() - 8, entry.center().y());
}

}  // namespace

class tst_ListColours : public QObject
{
    Q_OBJECT

private slots:
    void contrastRatio_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("the same colour") << kListColour << kListColour << 1.0;
        QTest::newRow("Fusion's selection under white") << QColor(0x30, 0x8C, 0xC6) << QColor(Qt::white) << 3.69;
        QTest::newRow("Windows' pale selection under white") << QColor(0xCC, 0xE8, 0xFF) << QColor(Qt::white) << 1.27;
    }

    void contrastRatio()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(std::abs(ContrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(ContrastRatio(a, b))));
        QCOMPARE(ContrastRatio(a, b), ContrastRatio(b, a));
    }

    void legibleSelectionColour_data()
    {
        QTest::addColumn<QColor>("selection");
        QTest::addColumn<QColor>("text");
        QTest::newRow("Fusion's blue, white text") << QColor(0x30, 0x8C, 0xC6) << QColor(Qt::white);
        QTest::newRow("pale blue, white text") << QColor(0xCC, 0xE8, 0xFF) << QColor(Qt::white);
        QTest::newRow("the panel's own colour, white text") << kListColour << QColor(Qt::white);
        QTest::newRow("dark blue, black text") << QColor(0x00, 0x20, 0x60) << QColor(Qt::black);
    }

    void legibleSelectionColour()
    {
        QFETCH(QColor, selection);
        QFETCH(QColor, text);
        const QColor chosen = LegibleSelectionColour(selection, text);
        QVERIFY(ContrastRatio(chosen, text) >= kMinimumSelectionContrast);
        // The hue stays; only the lightness moves, and no further than needed.
        QCOMPARE(chosen.toHsl().hslHue(), selection.toHsl().hslHue());
        const QColor hsl = chosen.toHsl();
        const int step = text.lightness() > 128 ? 1 : -1;
        QVERIFY(ContrastRatio(QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), hsl.lightness() + step), text)
                < kMinimumSelectionContrast);
    }

    void alreadyLegibleSelectionStays()
    {
        const QColor windowsBlue(0x00, 0x5A, 0x9E);
        QCOMPARE(LegibleSelectionColour(windowsBlue, Qt::white), windowsBlue);
    }

    void chosenEntriesVisibleAndLegible_data()
    {
        QTest::addColumn<QString>("style");  // empty: the platform's own, with its palette
        QTest::addColumn<QColor>("highlight");  // invalid: the style's own
        QTest::addColumn<bool>("complaintsFocused");
        for (bool complaintsFocused : {false, true}) {
            QTest::addRow("the platform's style and colours, focus in %s",
                          complaintsFocused ? "the complaints" : "the main groups")
                << QString() << QColor() << complaintsFocused;
        }
        for (const char* style : {"Fusion", "Windows"}) {
            for (const QColor& highlight : {QColor(), QColor(0xCC, 0xE8, 0xFF), QColor(0xF0, 0xF0, 0xF0)}) {
                for (bool complaintsFocused : {false, true}) {
                    QTest::addRow("%s, %s, focus in %s", style,
                                  highlight.isValid() ? qPrintable(highlight.name()) : "its own selection colour",
                                  complaintsFocused ? "the complaints" : "the main groups")
                        << QString::fromLatin1(style) << highlight << complaintsFocused;
                }
            }
        }
    }

    void chosenEntriesVisibleAndLegible()
    {
        QFETCH(QString, style);
        QFETCH(QColor, highlight);
        QFETCH(bool, complaintsFocused);
        if (style == QLatin1String("Fusion") && QGuiApplication::platformName() == QLatin1String("windows"))
            QSKIP("The Windows build never draws with Fusion; under wine Fusion lays a light veil over the "
                  "chosen entry (#767676 shows as #818181), not understood yet");
        const QPalette before = QApplication::palette();
        const QString styleBefore = QApplication::style()->name();
        if (!style.isEmpty()) {
            QApplication::setStyle(QStyleFactory::create(style));
            QPalette palette = QApplication::style()->standardPalette();
            if (highlight.isValid())
                palette.setColor(QPalette::Highlight, highlight);
            QApplication::setPalette(palette);
        }
        {
            FreshProgram program;
            TForm1& form = program.form();
            ShowAndConfirmNotice(form);
            ChooseComplaint(form, 2);
            (complaintsFocused ? form.lbg : form.lbh)->setFocus();
            QCoreApplication::processEvents();
            for (const auto& [list, row] : {std::pair{form.lbh, 0}, std::pair{form.lbg, 2}}) {
                const QColor background = EntryBackground(list, row);
                QVERIFY2(ContrastRatio(background, Qt::white) >= kMinimumSelectionContrast,
                         qPrintable(list->accessibleName() + ": white on " + background.name()));
                QVERIFY2(ContrastRatio(background, kListColour) > 1.3,
                         qPrintable(list->accessibleName() + ": " + background.name() + " on the panel"));
                // An entry not chosen stays on the panel's colour.
                QCOMPARE(EntryBackground(list, row + 1), kListColour);
            }
        }
        QApplication::setStyle(QStyleFactory::create(styleBefore));
        QApplication::setPalette(before);
    }
};

QTEST_MAIN(tst_ListColours)
#include "tst_listcolours.moc"
