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
    for (auto& field : Fields)
        field.clear();
    int j = 0;
    for (char c : line) {
        if (c == '\t') {
            ++j;
        } else if (c == ' ' && j > 0) {
            // Blanks carry no meaning outside the name.
        } else if (j <= kMaxField) {
            Fields[j].append(c);
        }
        // Text after the 100th TAB has no field to go to and is dropped.
    }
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
