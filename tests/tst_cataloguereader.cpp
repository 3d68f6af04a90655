// The catalogue reader: splitting, listing, parsing, the minutes conversion and
// what a refused minutes field leaves behind.

#include "TestSupport.h"

#include "catalogue/MinutesConversion.h"
#include "catalogue/Windows1252.h"

namespace {

// List item texts as UTF-8 bytes, so they compare directly with the ASCII names used below.
QByteArrayList Entries(const QListWidget* list)
{
    QByteArrayList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text().toUtf8());
    return entries;
}

std::vector<int> Minutes(int row)
{
    // Steps are stored from index 1, so the copy starts one past the row's first element and takes
    // StepCount[row] values.
    return std::vector<int>(StepMinutes[row] + 1, StepMinutes[row] + 1 + StepCount[row]);
}

std::vector<int> Colours(int row)
{
    return std::vector<int>(StepColour[row] + 1, StepColour[row] + 1 + StepCount[row]);
}

/// A small catalogue: two main groups and a blank one.
const QByteArrayList kSmallCatalogue = {
    "Eins\t\t\t",
    Cp1252("A\tgrün\t3\tgelb\t2"),
    Cp1252("B\tGRÜN\t4\tRot\t1\tblau\t"),
    "C\trot\t007\tblau\t+5\tgelb\t$A\tviolett\t-2",
    "Zwei",
    "D\tgelb\t1",
    " ",
};

}  // namespace

class tst_CatalogueReader : public QObject
{
    Q_OBJECT

private slots:
    void splitCatalogueLine_data()
    {
        // SplitCatalogueLine keeps field 0 as it stands but drops spaces from later fields. Fields
        // past the line's end become empty.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArrayList>("fields");  // Fields[0..n], the rest empty
        QTest::newRow("name keeps blanks") << QByteArray(" Ein  Name \tx") << QByteArrayList{" Ein  Name ", "x"};
        QTest::newRow("blanks dropped after the name")
            << QByteArray("N\t g e l b \t1 0\t") << QByteArrayList{"N", "gelb", "10", ""};
        QTest::newRow("no tab") << QByteArray("Kopf") << QByteArrayList{"Kopf"};
        QTest::newRow("a field of blanks is empty") << QByteArray("N\t   \tx ") << QByteArrayList{"N", "", "x"};
        // An empty line yields no fields, so every slot must be empty.
        QTest::newRow("empty line") << QByteArray() << QByteArrayList{};
        QTest::newRow("empty fields") << QByteArray("\t\tx") << QByteArrayList{"", "", "x"};
        QTest::newRow("bytes beyond ASCII copied")
            << Cp1252("Übel\tgrün\t5") << QByteArrayList{Cp1252("Übel"), Cp1252("grün"), "5"};
        QByteArray hundredTabs = "N";
        for (int i = 1; i <= 100; ++i)
            hundredTabs += "\t" + QByteArray::number(i);
        QByteArrayList all{"N"};
        for (int i = 1; i <= 100; ++i)
            all.append(QByteArray::number(i));
        // Slots 0 to 100 hold the hundred numbers. Nothing after the 100th tab may reach any
        // field.
        QTest::newRow("100 tabs fill every field") << hundredTabs << all;
        QTest::newRow("text after the 100th tab is dropped") << hundredTabs + "\t101\t102" << all;
    }

    void splitCatalogueLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArrayList, fields);
        // Whatever an earlier split left goes.
        for (auto& field : Fields)
            field = "stale";
        SplitCatalogueLine(line);
        for (int i = 0; i <= kMaxField; ++i)
            QCOMPARE(Fields[i], i < fields.size() ? fields[i] : QByteArray());
    }

    void minutesConversion_data()
    {
        // Accepted forms are an optional sign, then either decimal digits or hex after $, x, X, 0x
        // or 0X. Hex wraps at 32 bits, so "$FFFFFFFF" gives -1, while decimal "2147483648" is
        // refused as overflow.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("digits") << QByteArray("15") << true << 15;
        QTest::newRow("leading zeros") << QByteArray("007") << true << 7;
        QTest::newRow("plus") << QByteArray("+5") << true << 5;
        QTest::newRow("minus") << QByteArray("-2") << true << -2;
        QTest::newRow("dollar") << QByteArray("$A") << true << 10;
        QTest::newRow("x") << QByteArray("x1f") << true << 31;
        QTest::newRow("X") << QByteArray("X10") << true << 16;
        QTest::newRow("0x") << QByteArray("0xFF") << true << 255;
        QTest::newRow("0X") << QByteArray("0Xa") << true << 10;
        QTest::newRow("minus hex") << QByteArray("-$A") << true << -10;
        QTest::newRow("int max") << QByteArray("2147483647") << true << 2147483647;
        // int(0x80000000u) gives the lowest int without writing a negative literal too large for
        // int.
        QTest::newRow("int min") << QByteArray("-2147483648") << true << int(0x80000000u);
        QTest::newRow("hex all bits") << QByteArray("$FFFFFFFF") << true << -1;
        // Leading hex zeros do not count toward overflow, whereas "$100000000" needs 33 bits and
        // fails.
        QTest::newRow("hex leading zeros") << QByteArray("$000000001") << true << 1;
        QTest::newRow("decimal overflow") << QByteArray("2147483648") << false << 0;
        QTest::newRow("hex overflow") << QByteArray("$100000000") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("sign alone") << QByteArray("-") << false << 0;
        QTest::newRow("prefix alone") << QByteArray("$") << false << 0;
        QTest::newRow("0x alone") << QByteArray("0x") << false << 0;
        QTest::newRow("letter after digits") << QByteArray("5a") << false << 0;
        QTest::newRow("letter among digits") << QByteArray("1z2") << false << 0;
        QTest::newRow("two signs") << QByteArray("+-1") << false << 0;
        QTest::newRow("hex digit in decimal") << QByteArray("A") << false << 0;
        QTest::newRow("bad hex digit") << QByteArray("$G") << false << 0;
        QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
    }

    void minutesConversion()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto converted = TryConvertMinutes(text);
        // The value is only compared when the text is accepted.
        QCOMPARE(converted.has_value(), ok);
        if (ok)
            QCOMPARE(*converted, value);
    }

    void conversionErrorMessage()
    {
        try {
            // QFAIL is reached only if ConvertMinutes returns instead of throwing.
            ConvertMinutes("5a");
            QFAIL("no error raised");
        } catch (const ConversionError& error) {
            // The message is held as Windows-1252 bytes. DecodeWindows1252 must turn them into the
            // same text as the UTF-8 literal.
            QCOMPARE(error.Message(), QByteArray("'5a' ist kein g\xFCltiger Integerwert"));
            QCOMPARE(DecodeWindows1252(error.Message()), QString::fromUtf8("'5a' ist kein gültiger Integerwert"));
        }
    }

    void builtInLists()
    {
        // With the built-in text, form creation lists 16 headings in lbh and group 0's 16
        // complaints in lbg.
        FreshProgram program;
        TForm1& form = program.form();
        QCOMPARE(form.lbh->count(), 16);
        QCOMPARE(form.lbh->item(0)->text(), QStringLiteral("Allgemeine Krankheiten"));
        QCOMPARE(form.lbh->item(15)->text(), QStringLiteral(" "));
        QCOMPARE(form.lbg->count(), 16);
        QCOMPARE(RowCount, 16);
        // Row 3 is "Anti-Aging", with 13 steps totalling 46.
        QCOMPARE(StepCount[3], 13);
        QCOMPARE(TotalMinutes[3], 46);
        // Row 5 is "Anti-Raucher…", whose colours "Indigo" and "gelb" are stored as 12 and 8, for
        // 15 + 3 = 18 minutes.
        QCOMPARE(Colours(5), (std::vector<int>{12, 8}));
        QCOMPARE(TotalMinutes[5], 18);
    }

    void builtInRows_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("row");
        QTest::addColumn<std::vector<int>>("minutes");
        QTest::addColumn<std::vector<int>>("colours");
        QTest::addColumn<int>("total");
        // Blank minutes are stored as 0 but their step still counts, as in Muskelentzündung's
        // fifth step. Padded colours such as "grün " map like unpadded ones.
        QTest::newRow("Muskeldystrophie") << 3 << 13 << std::vector<int>{0, 0, 0} << std::vector<int>{2, 3, 8} << 0;
        QTest::newRow("Muskelentzuendung") << 4 << 0 << std::vector<int>{1, 3, 2, 2, 0, 2, 3}
                                           << std::vector<int>{2, 12, 5, 8, 3, 6, 12} << 13;
        QTest::newRow("Verstopfung") << 14 << 1 << std::vector<int>{5, 2, 5, 8} << std::vector<int>{2, 8, 2, 5} << 20;
        QTest::newRow("Wurmbefall") << 14 << 2 << std::vector<int>{4, 4, 4, 4} << std::vector<int>{2, 8, 2, 8} << 16;
        QTest::newRow("Grippe") << 1 << 0 << std::vector<int>{3, 5, 5} << std::vector<int>{2, 1, 5} << 13;
        QTest::newRow("Rippenfell") << 1 << 10 << std::vector<int>{2, 5, 5, 4} << std::vector<int>{2, 3, 10, 7} << 16;
        QTest::newRow("Organsenkung") << 1 << 4 << std::vector<int>{3, 3, 5} << std::vector<int>{2, 6, 12} << 11;
        QTest::newRow("Kosmetik Muskeldystrophie") << 7 << 14 << std::vector<int>{5, 5, 5}
                                                   << std::vector<int>{2, 3, 8} << 15;
    }

    void builtInRows()
    {
        QFETCH(int, group);
        QFETCH(int, row);
        QFETCH(std::vector<int>, minutes);
        QFETCH(std::vector<int>, colours);
        QFETCH(int, total);
        FreshProgram program;
        program.form().FillComplaintList(group);
        QCOMPARE(Minutes(row), minutes);
        QCOMPARE(Colours(row), colours);
        QCOMPARE(TotalMinutes[row], total);
        // Slots beyond the row's steps, up to kMaxStep, must hold 0.
        for (int n = StepCount[row] + 1; n <= kMaxStep; ++n)
            QCOMPARE(StepMinutes[row][n], 0);
    }

    void everyBuiltInRowIsKnownColours()
    {
        FreshProgram program;
        // In every group each row has 1 to 13 steps, and no colour is left at 99. Group 15 has no
        // rows, so its inner loop does not run.
        for (int group = 0; group < 16; ++group) {
            program.form().FillComplaintList(group);
            QCOMPARE(program.form().lbg->count(), RowCount);
            for (int r = 0; r < RowCount; ++r) {
                QVERIFY(StepCount[r] >= 1 && StepCount[r] <= 13);
                for (int n = 1; n <= StepCount[r]; ++n)
                    QVERIFY(StepColour[r][n] != 99);
            }
        }
    }

    void groupsOutsideTheCatalogue_data()
    {
        QTest::addColumn<int>("k");
        // 15 is the blank heading with no complaints. 16 and above name no group. -1 would select
        // lines before the first heading, and the built-in text has none.
        for (int k : {15, 16, 1000, -1, -2})
            QTest::addRow("%d", k) << k;
    }

    void groupsOutsideTheCatalogue()
    {
        QFETCH(int, k);
        FreshProgram program;
        program.form().FillComplaintList(k);
        QCOMPARE(program.form().lbg->count(), 0);
        QCOMPARE(RowCount, 0);
    }

    void smallCatalogue()
    {
        FreshProgram program(kSmallCatalogue);
        TForm1& form = program.form();
        // The headings are the lines whose second field is empty: "Eins\t\t\t", "Zwei" and " ".
        // Group 0 is listed first, with nothing selected.
        QCOMPARE(Entries(form.lbh), (QByteArrayList{"Eins", "Zwei", " "}));
        QCOMPARE(Entries(form.lbg), (QByteArrayList{"A", "B", "C"}));
        QCOMPARE(form.lbg->ItemIndex(), -1);
        // Other case than the vocabulary gives 99, and the minutes still count.
        QCOMPARE(Colours(1), (std::vector<int>{99, 99, 3}));
        QCOMPARE(Minutes(1), (std::vector<int>{4, 1, 0}));
        QCOMPARE(TotalMinutes[1], 5);
        // C's minutes "007", "+5", "$A" and "-2" convert as in minutesConversion, to 7, 5, 10 and
        // -2, totalling 20.
        QCOMPARE(Minutes(2), (std::vector<int>{7, 5, 10, -2}));
        QCOMPARE(TotalMinutes[2], 20);
    }

    void headingWithLaterFieldsStartsAGroup()
    {
        // "G2" is a heading even though later fields follow, because its second field is only a
        // space.
        FreshProgram program({"G1", "A\trot\t1", "G2\t \t5\tblau", "B\tblau\t2\t\t9\tgelb\t3"});
        QCOMPARE(Entries(program.form().lbh), (QByteArrayList{"G1", "G2"}));
        program.form().FillComplaintList(1);
        QCOMPARE(Entries(program.form().lbg), QByteArrayList{"B"});
        // The steps end at the first empty colour field.
        QCOMPARE(StepCount[0], 1);
        QCOMPARE(TotalMinutes[0], 2);
    }

    void complaintBeforeFirstHeading()
    {
        FreshProgram program({"Lose\trot\t4", "G", "A\trot\t1"});
        // Lines before the first heading belong to group -1.
        program.form().FillComplaintList(-1);
        QCOMPARE(Entries(program.form().lbg), QByteArrayList{"Lose"});
        QCOMPARE(TotalMinutes[0], 4);
    }

    void refillWithFewerRowsKeepsLaterRows()
    {
        FreshProgram program(kSmallCatalogue);
        program.form().FillComplaintList(0);
        // Row 2 still holds C's total from group 0.
        const int staleTotal = TotalMinutes[2];
        // Group 1 has one complaint, so only row 0 is rewritten. RowCount drops to 1, and row 2
        // keeps the stale value.
        program.form().FillComplaintList(1);
        QCOMPARE(RowCount, 1);
        QCOMPARE(program.form().lbg->count(), 1);
        QCOMPARE(TotalMinutes[0], 1);
        QCOMPARE(TotalMinutes[2], staleTotal);
        // Filling the same group again gives the same single row.
        program.form().FillComplaintList(1);
        QCOMPARE(Entries(program.form().lbg), QByteArrayList{"D"});
        QCOMPARE(Minutes(0), std::vector<int>{1});
    }

    void refusedMinutesLeaveTheFailedRow()
    {
        // "5a" fails conversion during form creation. The message box it shows is answered with
        // Ok, and line C is never read.
        AnswerNextModalBox([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        FreshProgram program({"G", "A\trot\t2", "B\tblau\t3\tgelb\t5a\trot\t1", "C\trot\t1"});
        // FormCreate already met the error; read the state it left.
        TForm1& form = program.form();
        QCOMPARE(Entries(form.lbg), (QByteArrayList{"A", "B"}));
        QCOMPARE(RowCount, 1);
        // B's step count already reached 2 and its colours blau (3) and gelb (8) were stored
        // before gelb's minutes failed. The failed minutes slot stays 0.
        QCOMPARE(StepCount[1], 2);
        QCOMPARE(Colours(1), (std::vector<int>{3, 8}));
        QCOMPARE(Minutes(1), (std::vector<int>{3, 0}));
        QCOMPARE(TotalMinutes[1], 0);  // never written: the fresh value
        // A marker value shows that the next fill leaves the total unwritten when ConversionError
        // escapes.
        TotalMinutes[1] = 77;
        QVERIFY_THROWS_EXCEPTION(ConversionError, form.FillComplaintList(0));
        QCOMPARE(TotalMinutes[1], 77);
        QCOMPARE(RowCount, 1);
    }

    void mainGroupOfMoreThan101Complaints()
    {
        QByteArrayList lines{"G"};
        for (int i = 0; i < 105; ++i)
            lines.append("K" + QByteArray::number(i) + "\trot\t" + QByteArray::number(i % 15 + 1));
        lines.append("H");
        lines.append("Z\tblau\t3");
        FreshProgram program(lines);
        TForm1& form = program.form();
        QCOMPARE(form.lbg->count(), 101);
        QCOMPARE(RowCount, 101);
        QCOMPARE(form.lbg->item(100)->text(), QStringLiteral("K100"));
        QCOMPARE(TotalMinutes[100], 100 % 15 + 1);
        // The surplus lines do not hide the next heading: group 1 still finds "Z".
        form.FillComplaintList(1);
        QCOMPARE(Entries(form.lbg), QByteArrayList{"Z"});
    }

    void fiftyStepsAtMost()
    {
        QByteArray line = "Lang";
        // 60 pairs are offered, but only 50 steps are stored, giving 50 × 1 minute.
        for (int i = 0; i < 60; ++i)
            line += "\trot\t1";
        FreshProgram program({"G", line});
        QCOMPARE(StepCount[0], 50);
        QCOMPARE(TotalMinutes[0], 50);
    }
};

QUORVEL_TEST_MAIN(tst_CatalogueReader)
#include "tst_cataloguereader.moc"
