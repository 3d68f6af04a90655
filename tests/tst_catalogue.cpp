// The built-in catalogue: every figure of the text, the telling complaints and
// the repeated "Haut" lines, computed from the bytes the program carries.

#include "TestSupport.h"

#include "catalogue/CatalogueText.h"
#include "catalogue/Windows1252.h"

#include <map>

namespace {

// Removes every space byte from a copy of the field; tabs and other bytes stay. Padded and
// all-blank fields then compare by content: " grün " becomes "grün" and "   " becomes empty.
QByteArray WithoutBlanks(QByteArray field)
{
    return field.replace(' ', QByteArray());
}

// One complaint line as this test reads it on its own. It records the group the line falls under
// and its place within that group.
struct Complaint
{
    // Index into Catalogue::groups of the last heading read before this line.
    int group;
    // Zero-based count of complaints that come before this one in the same group.
    int position;
    QByteArray line;
    // Field 0 is the name; after it, colour and minutes fields alternate.
    QByteArrayList fields;  // raw, split at TAB
    // Number of colour/minutes pairs, counted from field 1 up to the first colour field that is
    // blank once spaces are removed.
    int steps = 0;
    // Sum of the minutes of those steps. A blank minutes field adds 0.
    int total = 0;
};

// All catalogue lines in file order, the heading names in order, and the complaints in order.
struct Catalogue
{
    QByteArrayList lines;
    QByteArrayList groups;
    std::vector<Complaint> complaints;
};

/// Reads the built-in text by its line format, independently of the reader.
Catalogue ReadBuiltIn()
{
    Catalogue c;
    // The reader's own fields are never used here, so the test's figures come from the raw bytes
    // alone.
    c.lines = CatalogueText();
    std::vector<int> perGroup;
    for (const QByteArray& line : c.lines) {
        const QByteArrayList fields = line.split('\t');
        // A line with no tab, or whose second field is only spaces, is a heading. It opens a new
        // group whose position counter starts at 0.
        if (fields.size() < 2 || WithoutBlanks(fields[1]).isEmpty()) {
            c.groups.append(fields[0]);
            perGroup.push_back(0);
            continue;
        }
        // The group is the newest heading's index, and the post-increment gives the first
        // complaint of a group position 0. This needs a heading before the first complaint,
        // because perGroup.back() requires a non-empty vector.
        Complaint complaint{static_cast<int>(c.groups.size()) - 1, perGroup.back()++, line, fields};
        // Walks the pairs (1,2), (3,4) and so on. It stops at the first blank colour field or when
        // no minutes field follows. With 27 fields the last pair is (25,26), so a line holds at
        // most 13 steps.
        for (int a = 1; a + 1 < fields.size() && !WithoutBlanks(fields[a]).isEmpty(); a += 2) {
            ++complaint.steps;
            const QByteArray minutes = WithoutBlanks(fields[a + 1]);
            // Example: "grün||blau||gelb|" gives 3 steps and a total of 0, since blank minutes are
            // skipped as 0.
            complaint.total += minutes.isEmpty() ? 0 : minutes.toInt();
        }
        c.complaints.push_back(complaint);
    }
    return c;
}

const Catalogue& BuiltIn()
{
    // A function-local static parses the text once on first use. Pointers handed out by Find
    // therefore stay valid for the whole run.
    static const Catalogue catalogue = ReadBuiltIn();
    return catalogue;
}

// Linear search by group and position. It returns a pointer into the shared catalogue, or nullptr
// when no complaint matches.
const Complaint* Find(int group, int position)
{
    for (const Complaint& complaint : BuiltIn().complaints) {
        if (complaint.group == group && complaint.position == position)
            return &complaint;
    }
    return nullptr;
}

}  // namespace

// Each private slot is one Qt Test case that checks the parsed text against fixed figures.
class tst_Catalogue : public QObject
{
    Q_OBJECT

private slots:
    void lineLayout()
    {
        const Catalogue& c = BuiltIn();
        // 214 lines = 16 headings + 198 complaints.
        QCOMPARE(c.lines.size(), 214);
        QCOMPARE(c.groups.size(), 16);
        QCOMPARE(int(c.complaints.size()), 198);
        // Every line but the last has exactly 26 tabs, meaning 27 fields. The last line is a
        // single space with no tab.
        for (int i = 0; i < 213; ++i)
            QVERIFY2(c.lines[i].count('\t') == 26, qPrintable(QString("line %1").arg(i)));
        QCOMPARE(c.lines[213], QByteArray(" "));
        qsizetype longest = 0;
        for (const QByteArray& line : c.lines)
            longest = std::max(longest, line.size());
        // No line is longer than 124 bytes.
        QCOMPARE(longest, qsizetype(124));
        for (const QByteArray& line : c.lines) {
            QVERIFY(!line.contains('\r'));
            for (char ch : line) {
                const auto byte = static_cast<unsigned char>(ch);
                // Only tab may fall below 0x20, and no line holds a CR.
                QVERIFY(byte >= 0x20 || byte == '\t');
                // Bytes from 0x80 upward must be one of the five listed single bytes.
                if (byte >= 0x80)
                    QVERIFY(QByteArray("\xE4\xF6\xFC\xDC\xE9").contains(ch));
            }
        }
    }

    void headingLinesEndInTabs()
    {
        // The final " " line is left out because it has no fields[1].
        for (const QByteArray& line : BuiltIn().lines.mid(0, 213)) {
            const QByteArrayList fields = line.split('\t');
            if (WithoutBlanks(fields[1]).isEmpty())
                QCOMPARE(line, fields[0] + QByteArray(26, '\t'));
        }
    }

    void complaintLinesHaveTheirStepsThenTrailingTabs()
    {
        for (const Complaint& complaint : BuiltIn().complaints) {
            // Inside the counted steps, every colour field (odd index) must be non-blank.
            for (int f = 1; f <= 2 * complaint.steps; ++f) {
                if (f % 2 == 1)
                    QVERIFY(!WithoutBlanks(complaint.fields[f]).isEmpty());
            }
            // Every field after the last counted pair must be exactly empty, spaces included. This
            // proves no further step pairs sit behind a gap.
            for (int f = 2 * complaint.steps + 1; f < complaint.fields.size(); ++f)
                QVERIFY2(complaint.fields[f].isEmpty(), complaint.line.constData());
        }
    }

    void mainGroups_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("complaints");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("last");
        // One row per heading in file order: the complaint count and the first and last complaint
        // names. The Cp1252 conversions make these UTF-8 literals match the catalogue's
        // single-byte text.
        const struct { const char* name; int count; const char* first; const char* last; } rows[] = {
            {"Allgemeine Krankheiten", 16, "Adipositas (Fettsucht", "Gingivitis (Zahnfleischentzündung)"},
            {"Allgemeine Krankheiten 2", 19, "Grippe", "Wechseljahrbeschwerden"},
            {"Atmung", 17, "Asthma", "Tonsillitis"},
            {"Bewegungsapparat", 14, "Arthritis, rheumatisch", "Muskeldystrophie"},
            {"Bewegungsapparat 2", 10, "Muskelentzündung", "Tennisellbogen"},
            {"Endokrinum", 8, "Akromegalie", "Splenomegalie"},
            {"Haut", 11, "Akne, leicht", "Narbenbehandlung"},
            {"Kosmetik", 17, "Akne, leicht", "Anti-Raucher"},
            {"Nervensystem", 18, "Apathie", "Lähmungen Muskelatrophie"},
            {"Nervensystem 1", 4, "Meningitis", "Trigeminusneuralgie"},
            {"Sinnesorgane", 18, "Augeninfektion", "Tinnitus"},
            {"Sinnesorgane 2", 5, "Tränende Augen", "Fehlsichtigkeit"},
            {"Verdauungsorgane", 19, "Appendizites (Blinddarmentzdg.)", "Fettleber"},
            {"Verdauungsorgane 2", 19, "Fettsucht (Adipositas)", "Schluckauf (Singultus"},
            {"Verdauungsorgane 3", 3, "Vergiftung Lebensm.", "Wurmbefall"},
            {" ", 0, "", ""},
        };
        int group = 0;
        for (const auto& row : rows) {
            QTest::addRow("%d", group) << group << Cp1252(row.name) << row.count << Cp1252(row.first) << Cp1252(row.last);
            ++group;
        }
    }

    void mainGroups()
    {
        QFETCH(int, group);
        QFETCH(QByteArray, name);
        QFETCH(int, complaints);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, last);
        QCOMPARE(BuiltIn().groups.at(group), name);
        QByteArrayList names;
        // Collects the names of this group's complaints in file order.
        for (const Complaint& complaint : BuiltIn().complaints) {
            if (complaint.group == group)
                names.append(complaint.fields[0]);
        }
        QCOMPARE(names.size(), complaints);
        // first() and last() must not be called on an empty list.
        if (complaints > 0) {
            QCOMPARE(names.first(), first);
            QCOMPARE(names.last(), last);
        }
    }

    void stepFigures()
    {
        // Histogram of how many complaints have each step count. The counts add up to 198, and the
        // step total is the sum of key × count.
        std::map<int, int> complaintsWithSteps;
        int steps = 0;
        for (const Complaint& complaint : BuiltIn().complaints) {
            ++complaintsWithSteps[complaint.steps];
            steps += complaint.steps;
        }
        QCOMPARE(steps, 754);
        // No complaint has 0 or 11 steps. Example: 3 + 2·53 + 3·45 + 4·33 + 5·44 + 6·8 + 7·3 + 8·4
        // + 9 + 10 + 12 + 2·13 = 754.
        const std::map<int, int> expected = {{1, 3}, {2, 53}, {3, 45}, {4, 33}, {5, 44},  {6, 8},
                                             {7, 3}, {8, 4},  {9, 1},  {10, 1}, {12, 1}, {13, 2}};
        QCOMPARE(complaintsWithSteps, expected);
    }

    void minutesAndTotals()
    {
        // The start values make the first complaint set both extremes. No total can reach 1000,
        // since 13 steps of at most 15 minutes is 195.
        int largest = -1;
        int smallest = 1000;
        QByteArrayList largestNames, smallestNames;
        for (const Complaint& complaint : BuiltIn().complaints) {
            for (int n = 1; n <= complaint.steps; ++n) {
                const QByteArray minutes = WithoutBlanks(complaint.fields[2 * n]);
                if (minutes.isEmpty())
                    continue;
                bool ok = false;
                const int value = minutes.toInt(&ok);
                // A non-blank minutes field inside the steps must parse as an integer from 1 to
                // 15. Blank ones are skipped.
                QVERIFY2(ok && value >= 1 && value <= 15, complaint.line.constData());
            }
            // A new extreme clears the list of names before the same complaint is appended below,
            // so ties are collected.
            if (complaint.total > largest) {
                largest = complaint.total;
                largestNames.clear();
            }
            if (complaint.total == largest)
                largestNames.append(complaint.fields[0]);
            if (complaint.total < smallest) {
                smallest = complaint.total;
                smallestNames.clear();
            }
            if (complaint.total == smallest)
                smallestNames.append(BuiltIn().groups[complaint.group] + "/" + complaint.fields[0]);
        }
        // 51 = 3·7 + 3·10 from the three grün/blau pairs of "Lähmungen Polyomyelitis".
        QCOMPARE(largest, 51);
        QCOMPARE(largestNames, QByteArrayList{Cp1252("Lähmungen Polyomyelitis")});
        QCOMPARE(smallest, 0);
        QCOMPARE(smallestNames, QByteArrayList{Cp1252("Bewegungsapparat/Muskeldystrophie")});
    }

    void colourNames()
    {
        std::map<QByteArray, int> counts;
        for (const Complaint& complaint : BuiltIn().complaints) {
            for (int n = 1; n <= complaint.steps; ++n)
                ++counts[WithoutBlanks(complaint.fields[2 * n - 1])];
        }
        // The counts add up to 754, one for every step counted in stepFigures.
        const std::map<QByteArray, int> expected = {
            {Cp1252("grün"), 277},  {Cp1252("gelb"), 126},     {Cp1252("blau"), 86},      {Cp1252("orange"), 73},
            {Cp1252("violett"), 58}, {Cp1252("indigo"), 55},   {Cp1252("rot"), 38},       {Cp1252("magenta"), 18},
            {Cp1252("türkis"), 12}, {Cp1252("gelbgrün"), 3},   {Cp1252("rotviolett"), 2}, {Cp1252("Grün"), 2},
            {Cp1252("Gelb"), 2},    {Cp1252("Indigo"), 1},     {Cp1252("orane"), 1},
        };
        QCOMPARE(counts, expected);
    }

    void tellingComplaints_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("stepFields");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("total");
        // Step fields as the line holds them, "|" between fields.
        const struct { int group, position; const char *name, *fields; int steps, total; } rows[] = {
            {0, 3, "Anti-Aging", "grün|3|gelb|3|grün|3|violett|4|indigo|4|grün|3|blau|4|grün|3|orange|4|grün|3|rot|2|grün|2|blau|8", 13, 46},
            {3, 6, "Erythematodes", "grün|2|blau|3|orange|2|grün|1|orange|2|rot|1|grün|1|orange|1|grün|1|blau|2|orange|1|grün|1|violett|2", 13, 20},
            {8, 14, "Lähmungen Polyomyelitis", "grün|7|blau|10|grün|7|blau|10|grün|7|blau|10", 6, 51},
            {3, 13, "Muskeldystrophie", "grün||blau||gelb|", 3, 0},
            {4, 0, "Muskelentzündung", "grün|1|indigo|3|orange|2|gelb|2|blau||türkis|2|indigo|3", 7, 13},
            {7, 14, "Muskeldystrophie", "grün |5|blau|5|gelb|5", 3, 15},
            {0, 4, "Anti-Sucht", "grün|15", 1, 15},
            {12, 5, "Übersäuerg. Magen-Darm-Trakt", "gelb|12", 1, 12},
            {13, 4, "Gastroptose (Magensenkung)", "gelb|12", 1, 12},
            {1, 0, "Grippe", "grün|3|rot|5|orane|5", 3, 13},
            {0, 5, "Anti-Raucher mehrere Tage anwend.", "Indigo|15|gelb|3", 2, 18},
            {1, 4, "Organsenkung im Bauchraum", "grün|3|gelbgrün|3|indigo|5", 3, 11},
            {1, 10, "Rippenfellentzündungen", "grün|2|blau|5|rotviolett|5|violett|4", 4, 16},
            {1, 17, "Verbrennungen", "grün|4|türkis|3|grün|2|blau|7", 4, 16},
            {6, 4, "Ekzeme+Psoriasis", "grün|3|türkis|3|indigo|2|gelbgrün|2|orange|2", 5, 12},
            {14, 0, "Vergiftung Lebensm.", "grün|8|rotviolett|8", 2, 16},
            {14, 1, "Verstopfung(Obstipat)", "Grün|5|Gelb |2|grün |5|orange|8", 4, 20},
            {14, 2, "Wurmbefall", "Grün|4|Gelb |4|grün |4|gelb|4", 4, 16},
            {1, 5, "Phantomschmerz", "grün|5|rot|2|orange |3|gelb|2|grün|1|blau|8|indigo|8|violett|3|rot|1|blau|4", 10, 37},
            {6, 0, "Akne, leicht", "grün|2|blau|2|violett |2|grün|2|magenta|4", 5, 12},
            {12, 7, "Brechdurchfall", "grün|4|indigo|2|gelb|5|grün  |6|orange|3", 5, 20},
            {12, 11, "Chron. Morbus Crohn", "grün|5|gelb|4|grün |2|gelb|5|grün|3", 5, 19},
            {5, 5, "Klimakterium", "grün|2|magenta|2", 2, 4},
            {7, 12, "Klimakterium", "grün|3|magenta|5", 2, 8},
        };
        for (const auto& row : rows) {
            QTest::addRow("%d/%d", row.group, row.position)
                << row.group << row.position << Cp1252(row.name) << Cp1252(row.fields) << row.steps << row.total;
        }
    }

    void tellingComplaints()
    {
        QFETCH(int, group);
        QFETCH(int, position);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, stepFields);
        QFETCH(int, steps);
        QFETCH(int, total);
        const Complaint* complaint = Find(group, position);
        // A null result fails here, before any dereference.
        QVERIFY(complaint);
        QCOMPARE(complaint->fields[0], name);
        // The raw fields 1 to 2·steps are joined with "|" and must match byte for byte, padding
        // included.
        QCOMPARE(complaint->fields.mid(1, 2 * steps).join('|'), stepFields);
        QCOMPARE(complaint->steps, steps);
        QCOMPARE(complaint->total, total);
    }

    void kosmetikRepeatsHaut()
    {
        const int haut = 6;
        const int kosmetik = 7;
        // Haut (group 6) and Kosmetik (group 7) share every line byte for byte at positions 0 to
        // 10, except position 2.
        for (int position : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10}) {
            // Both lookups are checked first, so a missing row fails instead of crashing the
            // dereference below.
            QVERIFY(Find(haut, position) && Find(kosmetik, position));
            QCOMPARE(Find(kosmetik, position)->line, Find(haut, position)->line);
        }
        QCOMPARE(Find(haut, 2)->fields[0], Cp1252("Alopezie"));
        QCOMPARE(Find(kosmetik, 2)->fields[0], Cp1252("Krampfadern"));
    }

    void repeatedNames()
    {
        // Maps each name to the groups it appears in, in file order.
        std::map<QByteArray, std::vector<int>> groupsOfName;
        for (const Complaint& complaint : BuiltIn().complaints)
            groupsOfName[complaint.fields[0]].push_back(complaint.group);
        int twice = 0;
        for (const auto& [name, groups] : groupsOfName) {
            // No name occurs more than twice, and a repeated name always sits in two different
            // groups.
            QVERIFY2(groups.size() <= 2, name.constData());
            if (groups.size() == 2) {
                ++twice;
                QVERIFY(groups[0] != groups[1]);
            }
        }
        QCOMPARE(twice, 14);
        for (const char* name : {"Klimakterium", "Lumbalgie (Lendenschmerz)", "Muskeldystrophie",
                                 "Schulter-Arm-Syndrom"}) {
            const Complaint* inKosmetik = nullptr;
            const Complaint* elsewhere = nullptr;
            for (const Complaint& complaint : BuiltIn().complaints) {
                if (complaint.fields[0] == Cp1252(name))
                    (complaint.group == 7 ? inKosmetik : elsewhere) = &complaint;
            }
            QVERIFY(inKosmetik && elsewhere);
            // mid(1) compares everything after the name: colours, minutes and the trailing empty
            // fields.
            QVERIFY(inKosmetik->fields.mid(1) != elsewhere->fields.mid(1));
        }
    }
};

QUORVEL_TEST_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
