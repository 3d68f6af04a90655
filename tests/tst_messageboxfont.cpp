// The message boxes (the safety notice, the error box) are drawn in a
// proportional sans-serif font, also where the desktop's font is a monospace
// one: on a system whose only fonts are the Liberation fonts, fontconfig's
// sans-serif is Liberation Mono.  CTest runs this program with the system's
// fonts and with the Liberation fonts alone (FONTCONFIG_FILE), offscreen and on
// an X server.

#include "TestSupport.h"

#include "app/ErrorBox.h"

#include <QFontInfo>
#include <QLabel>

namespace {

struct SeenFont
{
    QString family;
    bool fixedPitch = true;
};

/// The font the box's text is drawn in, as the font database resolved it.
SeenFont TextFontOf(QMessageBox& box)
{
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QFontInfo info(label ? label->font() : box.font());
    return {info.family(), info.fixedPitch()};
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
    }
};

QUORVEL_TEST_MAIN(tst_MessageBoxFont)
#include "tst_messageboxfont.moc"
