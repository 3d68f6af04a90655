// Sequences of user actions and device events that broke a rule of the lamp
// link, found and shrunk by tst_lamplinkmodel, kept as fixed cases: each row
// plays its steps against a freshly started program over the simulated bus and
// checks every step against the model (LampLinkModel.h says which rules).

#include "LampLinkModel.h"
#include "TestSupport.h"

class LampLinkCasesTest : public QObject
{
    Q_OBJECT

private slots:
    void sequenceKeepsTheRules_data();
    void sequenceKeepsTheRules();
    void sequencesReadAsTheyAreWritten();
};

void LampLinkCasesTest::sequenceKeepsTheRules_data()
{
    QTest::addColumn<QString>("steps");

    QTest::newRow("a text lamp through a treatment")
        << "plug text; poll; complaint 0; start; tick; tick; pause; poll; stop; start; tick";
    QTest::newRow("a binary lamp through a treatment")
        << "plug binary; complaint 0; start; tick; tick; stop; poll";
    QTest::newRow("a cable is never probed") << "plug cable; complaint 0; start; tick; tick";
}

void LampLinkCasesTest::sequenceKeepsTheRules()
{
    QFETCH(QString, steps);
    const std::string broken = RunSequence(ParseSequence(steps.toStdString()));
    QVERIFY2(broken.empty(), broken.c_str());
}

void LampLinkCasesTest::sequencesReadAsTheyAreWritten()
{
    const std::string text = "plug noisy ff; swap text cable; short-write late 3; fail FT_Write 2; count-fails; "
                             "group 1; complaint 0; start; tick; poll; heal twin";
    QCOMPARE(FormatSequence(ParseSequence(text)), text);
}

QUORVEL_TEST_MAIN(LampLinkCasesTest)
#include "tst_lamplinkcases.moc"
