// The demo path: the unchanged program binds the simulated bus built as a
// drop-in vendor library (found through the loader's search path, which CTest
// sets for this test alone) and the simulated lamp prints every colour it shows.

#include "TestSupport.h"

#include "lamp/DeviceLibrary.h"
#include "lamp/WindowLinkHost.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class tst_Demo : public QObject
{
    Q_OBJECT

private slots:
    void simulatedLampPrintsTheTreatmentsColours()
    {
        FreshProgram program({"G", "Beispiel\tgr\xFCn\t1\tgelb\t1"});
        TForm1& form = program.form();
        // As the program starts: the vendor library by name.
        QCOMPARE(QString(SelectDeviceLibraryAtStart().name), QStringLiteral("ftd2xx"));
        SetSleepFunction([](uint32_t) {});

        QTemporaryFile captured;
        QVERIFY(captured.open());
        std::fflush(stdout);
        const int savedStdout = dup(STDOUT_FILENO);
        dup2(captured.handle(), STDOUT_FILENO);

        form.lbg->SetItemIndex(0);
        form.lbgMouseDown(form.lbg, Qt::LeftButton, {}, 0, 0);
        form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
        for (int tick = 0; tick < 121; ++tick)
            EngineOf(form.Timer1).fire();

        std::fflush(stdout);
        dup2(savedStdout, STDOUT_FILENO);
        close(savedStdout);

        QFile output(captured.fileName());
        QVERIFY(output.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(output.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 122);
        QCOMPARE(lines.first(), QStringLiteral("Lampe SIM0001: aus #000000"));
        QCOMPARE(lines[1], QString::fromUtf8("Lampe SIM0001: grün #00EC00"));
        QCOMPARE(lines[60], QString::fromUtf8("Lampe SIM0001: gelb #FFAF00"));
        QCOMPARE(lines.last(), QStringLiteral("Lampe SIM0001: aus #000000"));
        QCOMPARE(Link().protocol, LampProtocol::Text);
    }
};

QUORVEL_TEST_MAIN(tst_Demo)
#include "tst_demo.moc"
