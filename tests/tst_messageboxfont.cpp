// The message boxes (the safety notice, the error box) are drawn in a
// proportional sans-serif font, also where the desktop's font is a monospace
// one (on a system whose only fonts are the Liberation fonts, fontconfig's
// sans-serif is Liberation Mono) and where the desktop names a face that is not
// installed (Windows' "MS Shell Dlg" under wine without wine's own fonts, which
// the font mapper replaces by a serif face).  CTest runs this program with the
// system's fonts and with the Liberation fonts alone (FONTCONFIG_FILE),
// offscreen and on an X server, and under wine.

#include "TestSupport.h"

#include "app/ErrorBox.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>

namespace {

struct SeenFont
{
    QString asked;
    QString family;
    bool fixedPitch = true;
};

/// The font the box's text is drawn in, as the font database resolved it.
SeenFont TextFontOf(QMessageBox& box)
{
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QFont font = label ? label->font() : box.font();
    const QFontInfo info(font);
    return {font.family(), info.family(), info.fixedPitch()};
}

}  // namespace

class tst_MessageBoxFont : public QObject
{
    Q_OBJECT

private slots:
    void drawnInAProportionalSansSerifFont_data()
    {
        QTest::addColumn<bool>("notice");
        QTest::newRow("safety notice") << true;
        QTest::newRow("error box") << false;
    }

    void drawnInAProportionalSansSerifFont()
    {
        QFETCH(bool, notice);
        FreshProgram program;
        SeenFont seen;
        AnswerNextModalBox([&seen](QMessageBox& box) {
            seen = TextFontOf(box);
            box.button(QMessageBox::Ok)->click();
        });
        if (notice)
            ConfirmSafetyNotice(&program.form());
        else
            ShowErrorBox(QStringLiteral("Beispiel"));

        QVERIFY2(!seen.family.isEmpty(), "no box was shown");
        QVERIFY2(!seen.fixedPitch, qPrintable(QStringLiteral("drawn in the monospace font %1").arg(seen.family)));
        QVERIFY2(!seen.family.contains(QStringLiteral("Serif")) || seen.family.contains(QStringLiteral("Sans")),
                 qPrintable(QStringLiteral("drawn in the serif font %1").arg(seen.family)));
        // A face the font database lists is drawn as itself or as a stand-in
        // the program chose (Arial's); only an alias such as "Sans Serif" may
        // become any face.
        QVERIFY2(!QFontDatabase::families().contains(seen.asked) || seen.family == seen.asked ||
                     QFont::substitutes(seen.asked).contains(seen.family),
                 qPrintable(QStringLiteral("asks for %1, drawn in %2").arg(seen.asked, seen.family)));
    }
};

QUORVEL_TEST_MAIN(tst_MessageBoxFont)
#include "tst_messageboxfont.moc"
