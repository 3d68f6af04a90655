// The program started where it cannot open its window: no display at all (a
// login over ssh), a display that does not answer (a session that has ended),
// an unknown platform.  It must end at once with the exit status its manual
// page names and a German message that says what is missing, not with Qt's
// abort.

#include "TestSupport.h"

#include "app/ScreenCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

/// A display number that no X server on this machine serves.
QString UnservedDisplay()
{
    // Counting upward from 4711, it returns the first display number for which neither the X
    // socket nor the X lock file exists under /tmp; the loop has no upper limit.
    for (int number = 4711;; ++number) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            return QStringLiteral(":%1").arg(number);
    }
}

}  // namespace

class tst_StartWithoutScreen : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives command-line arguments, NAME=value settings to add to a cleaned environment,
    // and pieces of text the error output must contain.
    void endsWithAGermanMessageAndItsExitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("expectedWords");

        QTest::newRow("no display (ssh without X forwarding)")
            << QStringList() << QStringList()
            << QStringList{QStringLiteral("Es fehlt ein Bildschirm"),
                           QStringLiteral("weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt"),
                           QStringLiteral("ssh -X")};
        // The display number is picked once here, so that the row's expected text can contain the
        // same number the program is given.
        const QString display = UnservedDisplay();
        QTest::newRow("a display that does not answer")
            << QStringList() << QStringList{QStringLiteral("DISPLAY=") + display}
            << QStringList{QStringLiteral("Die grafische Sitzung DISPLAY=%1 antwortet nicht").arg(display),
                           QStringLiteral("Meldung von Qt:"), display};
        QTest::newRow("only a Wayland display, which Qt cannot open")
            << QStringList() << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-4711")}
            << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-4711 lässt sich nicht öffnen"),
                           QStringLiteral("DISPLAY für X11 ist nicht gesetzt")};
        // The expected words include Qt's own list of available platforms, so the message must
        // pass Qt's text on instead of replacing it.
        QTest::newRow("unknown platform in QT_QPA_PLATFORM")
            << QStringList() << QStringList{QStringLiteral("QT_QPA_PLATFORM=keine")}
            << QStringList{QStringLiteral("Die Qt-Plattform „keine“"),
                           QStringLiteral("Available platform plugins are:"), QStringLiteral("offscreen")};
        QTest::newRow("unknown platform as -platform")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("keine")} << QStringList()
            << QStringList{QStringLiteral("Die Qt-Plattform „keine“")};
    }

    void endsWithAGermanMessageAndItsExitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, expectedWords);

        // The program starts from the test's own environment with the four variables that choose a
        // display or platform removed, so only the row's settings decide what the program finds.
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            variables.remove(QString::fromLatin1(name));
        // Each setting is split at its first '=': section(0, 0) gives the name and section(1)
        // gives everything after it, so "DISPLAY=:4711" becomes "DISPLAY" and ":4711".
        for (const QString& setting : environment)
            variables.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));

        QProcess program;
        program.setProcessEnvironment(variables);
        program.start(QStringLiteral(QUORVEL_PROGRAM_PATH), arguments);
        // If the program does not end within 60 s, it is treated as hanging rather than as having
        // failed to start.
        QVERIFY(program.waitForFinished(60000));
        const QString message = QString::fromUtf8(program.readAllStandardError());

        // NormalExit rules out an abort or a crash, which QProcess reports as CrashExit, before
        // the exit code is compared.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), kExitStatusNoScreen);
        // Libraries below Qt may have written a line of their own before it
        // (libwayland-client about XDG_RUNTIME_DIR).
        QVERIFY2(message.contains(QStringLiteral("\nquorvel: Das Fenster lässt sich nicht öffnen.")) ||
                     message.startsWith(QStringLiteral("quorvel: Das Fenster lässt sich nicht öffnen.")),
                 qPrintable(message));
        for (const QString& words : expectedWords)
            QVERIFY2(message.contains(words), qPrintable(QStringLiteral("missing „%1“ in:\n%2").arg(words, message)));
        // Qt's advice to reinstall never helps here.
        QVERIFY2(!message.contains(QStringLiteral("Reinstalling")), qPrintable(message));
        // The message belongs on standard error only; standard output must stay empty.
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    void manualPageNamesTheExitStatus()
    {
        QFile page(QStringLiteral(QUORVEL_MANUAL_PAGE));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(page.readAll());
        // The text between the ".SH EXIT-STATUS" heading and the next ".SH " heading is the body
        // of that section.
        const QString section = text.section(QStringLiteral(".SH EXIT-STATUS"), 1).section(QStringLiteral(".SH "), 0, 0);
        QVERIFY2(!section.isEmpty(), "the manual page has no section EXIT-STATUS");
        // Inside the section, the tagged paragraph that begins with ".B <status>" and runs to the
        // next ".TP" is the entry for the status returned when there is no screen.
        const QString entry = section.section(QStringLiteral(".B %1\n").arg(kExitStatusNoScreen), 1)
                                  .section(QStringLiteral(".TP"), 0, 0);
        QVERIFY2(entry.contains(QStringLiteral("Bildschirm")),
                 qPrintable(QStringLiteral("EXIT-STATUS names no status %1 for a start without a screen:\n%2")
                                .arg(kExitStatusNoScreen)
                                .arg(section)));
    }
};

QUORVEL_TEST_MAIN(tst_StartWithoutScreen)
#include "tst_startwithoutscreen.moc"
