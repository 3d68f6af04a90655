// Fuzzes the catalogue reader with arbitrary catalogue text: the main-group
// list, every main group's complaint list with its rows, and for every row the
// treatment clock's schedule and its ticks, through the window's own reactions.
// The reader's conversion error on a minutes field that is no number is input
// handling, not a failure; anything else that escapes, and every sanitizer
// report, is.

#include "FuzzWindow.h"
#include "catalogue/CatalogueText.h"
#include "catalogue/MinutesConversion.h"
#include "treatment/TreatmentClock.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Built once: a window per input would cost more than the reading itself.
TForm1* form = nullptr;

void RunTreatment(int32_t row)
{
    form->lbg->SetItemIndex(row);
    form->ComplaintChosen();
    form->Shape1MouseDown(form->Shape1, Qt::LeftButton, {}, 0, 0);
    // The first tick, the last seconds of the first minute, the last second of
    // the treatment, and ticks after its end.
    const int32_t total_s = RemainingSeconds;
    form->Timer1Timer(form->Timer1);
    for (const int32_t remaining_s : {total_s - 59, total_s - 61, 1, 0}) {
        RemainingSeconds = remaining_s < 0 ? 0 : remaining_s;
        form->Timer1Timer(form->Timer1);
    }
    Check(!form->lt->text().isEmpty());
    form->Shape3MouseDown(form->Shape3, Qt::LeftButton, {}, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    form = &StartFuzzWindow((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ResetModuleState();
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    form->m->SetLines(SplitTextLines(text));

    form->FillMainGroupList();
    form->lt->setText(QString());
    const int groupCount = form->lbh->count();
    for (int group = 0; group < groupCount; ++group) {
        form->lbh->SetItemIndex(group);
        try {
            form->MainGroupChosen();
        } catch (const ConversionError&) {
            continue;
        }
        // Every listed complaint has its row.
        Check(form->lbg->count() == RowCount && RowCount <= kMaxRow + 1);
        for (int32_t row = 0; row < RowCount; ++row)
            RunTreatment(row);
    }
    return 0;
}
