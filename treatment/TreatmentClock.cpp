// The treatment clock and its reactions to the lists and the transport hotspots.

#include "treatment/TreatmentClock.h"

#include "app/Accessibility.h"
#include "app/Unit1.h"
#include "lamp/LampLink.h"

#include <QString>

#include <cstdio>
#include <algorithm>
#include <cstring>

// Seconds left in the treatment, counted down by Timer1Timer and set to ClockMinutes * 60 by a
// complaint choice.
int32_t RemainingSeconds = 0;
// Colour for each elapsed minute; index n covers the seconds from n*60 to n*60+59 after Start.
uint8_t MinuteSchedule[kLastScheduleMinute + 1];
int32_t ClockRow = -1;
int32_t ClockMinutes = 0;

namespace {

const QString kCaptionChoose = QStringLiteral("Bitte w\u00e4hlen Sie");
const QString kCaptionDuration = QStringLiteral("Behandlungsdauer");
const QString kCaptionRemaining = QStringLiteral("Restdauer");
const QString kCaptionPause = QStringLiteral("Pause");

bool ValidRow(int32_t row)
{
    return row >= 0 && row <= kMaxRow;
}

}  // namespace

void ResetTreatmentState()
{
    RemainingSeconds = 0;
    std::memset(MinuteSchedule, 0, sizeof MinuteSchedule);
    ClockRow = -1;
    ClockMinutes = 0;
}

// Steps are 1-based and capped at kMaxStep. The sum is 64-bit, so it cannot overflow before the
// cap: steps of 10, -5 and 995 minutes add up to 1005, which is returned as 1000.
int32_t TreatmentMinutes(int32_t row)
{
    if (!ValidRow(row))
        return 0;
    int64_t minutes = 0;
    const int32_t steps = std::min<int32_t>(StepCount[row], kMaxStep);
    for (int32_t n = 1; n <= steps; ++n) {
        if (StepMinutes[row][n] > 0)
            minutes += StepMinutes[row][n];
    }
    return static_cast<int32_t>(std::min<int64_t>(minutes, kMaxTreatment_min));
}

// 599 gives "9:59". The buffer holds any int32 pair of minutes and seconds.
const char* FormatRemainingTime(int32_t seconds, char (&buffer)[24])
{
    std::snprintf(buffer, sizeof buffer, "%d:%02d", seconds / 60, seconds % 60);
    return buffer;
}

void BuildMinuteSchedule(int32_t row)
{
    // Filling with kColourOff first makes an invalid row, and every minute past the steps, read as
    // off.
    std::memset(MinuteSchedule, kColourOff, sizeof MinuteSchedule);
    if (!ValidRow(row))
        return;
    // Entry kMaxTreatment_min stays "off": it is what the tick reads once the
    // longest possible treatment has run out.
    int32_t write = 0;
    const int32_t steps = std::min<int32_t>(StepCount[row], kMaxStep);
    // Steps are laid end to end. For example, red for 2 minutes and then blue for 3 fill entries
    // 0–1 red and 2–4 blue. Steps of zero or negative minutes add nothing, matching
    // TreatmentMinutes.
    for (int32_t i = 1; i <= steps; ++i) {
        const uint8_t colour = static_cast<uint8_t>(StepColour[row][i] & 0xFF);
        for (int32_t minute = 0; minute < StepMinutes[row][i] && write < kMaxTreatment_min; ++minute)
            MinuteSchedule[write++] = colour;
    }
}

// Unlike ComplaintChosen, this leaves RemainingSeconds and ClockMinutes as they were.
void TForm1::MainGroupChosen()
{
    FillComplaintList(lbh->ItemIndex());
    lt->setText(QString());
    ClockRow = -1;
    Timer1->SetEnabled(false);
    LampOff();
    Label1->setText(kCaptionChoose);
    StatusDisplayChanged(*this);
}

void TForm1::ComplaintChosen()
{
    const int32_t r = lbg->ItemIndex();
    // The row must exist in the current list as well as lie within the arrays.
    if (!ValidRow(r) || r >= RowCount) {
        // No complaint selected (a fresh list, or the empty last main group):
        // back to the start state, where the display stays empty.
        lt->setText(QString());
        ClockRow = -1;
        ClockMinutes = 0;
        RemainingSeconds = 0;
        Timer1->SetEnabled(false);
        LampOff();
        Label1->setText(kCaptionChoose);
        StatusDisplayChanged(*this);
        return;
    }
    ClockRow = r;
    ClockMinutes = TreatmentMinutes(r);
    lt->setText(QString::number(ClockMinutes) + QStringLiteral(":00"));
    RemainingSeconds = ClockMinutes * 60;
    Timer1->SetEnabled(false);
    LampOff();
    Label1->setText(kCaptionDuration);
    StatusDisplayChanged(*this);
}

void TForm1::lbhMouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    MainGroupChosen();
}

void TForm1::lbhKeyUp(QObject*, int&, Qt::KeyboardModifiers)
{
    MainGroupChosen();
}

void TForm1::lbgMouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    ComplaintChosen();
}

void TForm1::lbgKeyUp(QObject*, int&, Qt::KeyboardModifiers)
{
    ComplaintChosen();
}

void TForm1::Shape1MouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    // An empty display means no complaint is chosen, so Start does nothing.
    if (lt->text().isEmpty())
        return;
    TheLampLink().TreatmentStarted();
    Timer1->SetEnabled(true);
    // The schedule comes from ClockRow, not the list's current selection. RemainingSeconds is
    // kept, so Start after Pause resumes where it stopped.
    BuildMinuteSchedule(ClockRow);
    Label1->setText(kCaptionRemaining);
    StatusDisplayChanged(*this);
}

void TForm1::Shape3MouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    Timer1->SetEnabled(false);
    LampOff();
    if (!lt->text().isEmpty())
        Label1->setText(kCaptionPause);
    StatusDisplayChanged(*this);
}

// Stop re-reads the current selection and resets the time to its full length.
void TForm1::Shape2MouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    ComplaintChosen();
}

// The count stops at 0 while the timer keeps running. Elapsed minutes are derived from it: with 5
// minutes and 239 s left, 61 s have passed, which gives minute 1. At 0 the minute equals
// ClockMinutes, whose entry is off, so the lamp is switched off on every later tick.
void TForm1::Timer1Timer(QObject*)
{
    if (RemainingSeconds > 0)
        --RemainingSeconds;
    char text[24];
    lt->setText(QString::fromLatin1(FormatRemainingTime(RemainingSeconds, text)));
    StatusDisplayChanged(*this);
    int32_t minute = (ClockMinutes * 60 - RemainingSeconds) / 60;
    // The clamps keep the index inside MinuteSchedule.
    if (minute < 0)
        minute = 0;
    if (minute > kLastScheduleMinute)
        minute = kLastScheduleMinute;
    SetLampColour(static_cast<int32_t>(MinuteSchedule[minute]));
}
