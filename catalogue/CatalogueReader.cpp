// The catalogue reader: splits catalogue lines into fields, lists main groups and
// complaints, and parses complaint lines into colour steps.

#include "app/Unit1.h"
#include "catalogue/MinutesConversion.h"

#include <cstring>
#include <string_view>

std::array<QByteArray, kMaxField + 1> Fields;
int32_t StepCount[kMaxRow + 1];
int32_t StepMinutes[kMaxRow + 1][kMaxStep + 1];
int32_t StepColour[kMaxRow + 1][kMaxStep + 1];
int32_t TotalMinutes[kMaxRow + 1];
int32_t RowCount = 0;

namespace {

struct VocabularyEntry
{
    std::string_view name;  // Windows-1252 bytes
    int32_t code;
};

// Colour names are matched byte for byte and with case; "\xFC" is "ü".
constexpr VocabularyEntry kColourVocabulary[] = {
    {"rot", 1},       {"gr\xFCn", 2},    {"Gr\xFCn", 2},       {"blau", 3},
    {"weiss", 4},     {"orange", 5},     {"orane", 5},         {"t\xFCrkis", 6},
    {"gelbgr\xFCn", 6}, {"violett", 7},  {"gelb", 8},          {"Gelb", 8},
    {"mangenta", 10}, {"magenta", 10},   {"rotviolett", 10},   {"Indigo", 12},
    {"indigo", 12},
};

constexpr int32_t kUnknownColour = 99;

int32_t ColourCodeOf(const QByteArray& name)
{
    for (const auto& entry : kColourVocabulary) {
        if (std::string_view(name.constData(), static_cast<std::size_t>(name.size())) == entry.name)
            return entry.code;
    }
    return kUnknownColour;
}

}  // namespace

void ResetCatalogueReaderState()
{
    for (auto& field : Fields)
        field.clear();
    std::memset(StepCount, 0, sizeof StepCount);
    std::memset(StepMinutes, 0, sizeof StepMinutes);
    std::memset(StepColour, 0, sizeof StepColour);
    std::memset(TotalMinutes, 0, sizeof TotalMinutes);
    RowCount = 0;
}

void SplitCatalogueLine(const QByteArray& line)
{
    // Every field is emptied; each keeps its storage, which the same field of
    // the next line reuses (the window splits every line of the catalogue for
    // each list it fills).  Most fields of a line are empty already.
    for (auto& field : Fields) {
        if (!field.isEmpty())
            field.resize(0);
    }
    // A field's text is copied in runs up to the next TAB, and after the name
    // up to the next blank, rather than character by character.
    const char* p = line.constData();
    const char* const end = p + line.size();
    for (int j = 0; j <= kMaxField; ++j) {
        const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
        const char* const stop = tab ? static_cast<const char*>(tab) : end;
        if (j == 0) {
            Fields[0].append(p, stop - p);
        } else {
            // Blanks carry no meaning outside the name.
            for (const char* run = p; run < stop;) {
                const void* blank = std::memchr(run, ' ', static_cast<std::size_t>(stop - run));
                const char* const runEnd = blank ? static_cast<const char*>(blank) : stop;
                if (runEnd > run)
                    Fields[j].append(run, runEnd - run);
                if (!blank)
                    break;
                run = runEnd + 1;
            }
        }
        if (stop == end)
            break;
        p = stop + 1;
    }
    // Text after the 100th TAB has no field to go to and is dropped.
}

void ParseComplaintRow()
{
    const int32_t r = RowCount;
    StepCount[r] = 0;
    for (int n = 1; n <= kMaxStep; ++n)
        StepMinutes[r][n] = 0;

    for (int a = 1; a <= 99 && !Fields[a].isEmpty(); a += 2) {
        const int n = ++StepCount[r];
        StepColour[r][n] = ColourCodeOf(Fields[a]);
        const QByteArray minutes = Fields[a + 1].isEmpty() ? QByteArray("0") : Fields[a + 1];
        StepMinutes[r][n] = ConvertMinutes(minutes);
    }

    // Summed in 64 bits and wrapped like the 32-bit sum, so that absurd rows
    // cannot overflow a signed integer.
    int64_t total = 0;
    for (int n = 1; n <= StepCount[r]; ++n)
        total += StepMinutes[r][n];
    TotalMinutes[r] = static_cast<int32_t>(static_cast<uint32_t>(total));
    ++RowCount;
}

void TForm1::FillMainGroupList()
{
    lbh->clear();
    const int lineCount = m->LineCount();
    for (int i = 0; i < lineCount; ++i) {
        SplitCatalogueLine(m->Line(i));
        if (Fields[1].isEmpty())
            lbh->AddItem(Fields[0]);
    }
}

void TForm1::FillComplaintList(int32_t k)
{
    int32_t group = -1;
    lbg->clear();
    RowCount = 0;
    const int lineCount = m->LineCount();
    for (int i = 0; i < lineCount; ++i) {
        SplitCatalogueLine(m->Line(i));
        if (Fields[1].isEmpty()) {
            ++group;
        } else if (group == k && RowCount <= kMaxRow) {
            // A main group holds at most 101 complaints; further ones are not
            // listed, so that every listed entry has its row.
            lbg->AddItem(Fields[0]);
            ParseComplaintRow();
        }
    }
}
