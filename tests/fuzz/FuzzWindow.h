#pragma once
/// @file
/// What the fuzz targets that drive the main window share: the window built
/// once on the offscreen platform, with timers that never tick by themselves,
/// and a check that stops the fuzzer on a broken rule.

#include "app/Unit1.h"

/// Builds the application and the main window once, from the fuzzer's
/// LLVMFuzzerInitialize; a window per input would cost more than the input's work.
/// @param program the fuzzer's program name (argv[0])
/// @return the window, alive until the fuzzer ends
TForm1& StartFuzzWindow(char* program);

/// Ends the fuzzer with a report when @p holds is false.
void Check(bool holds);
