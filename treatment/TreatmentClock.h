#pragma once

#include <cstdint>

/// The complaint row the treatment clock was last set from (by a complaint
/// choice or Stop), -1 while no complaint is chosen.  Start and the tick use it,
/// so that a selection moved without a reaction (press on one complaint, release
/// over another) cannot make them read another row than the one the remaining
/// time came from.
extern int32_t ClockRow;

/// The treatment length of ClockRow in minutes, as shown when it was chosen.
extern int32_t ClockMinutes;

/// The longest treatment the schedule can hold, in minutes.
inline constexpr int32_t kMaxTreatment_min = 1000;

/// Minutes of treatment that a complaint row gives: the sum of its steps'
/// positive minutes, at most kMaxTreatment_min.  For every row without negative
/// minutes and with at most 1000 minutes in all it equals TotalMinutes.
int32_t TreatmentMinutes(int32_t row);

/// Text of a time display: minutes without leading zeros, a colon, two-digit
/// seconds ("9:59", "0:09", "120:00").
const char* FormatRemainingTime(int32_t seconds, char (&buffer)[24]);
