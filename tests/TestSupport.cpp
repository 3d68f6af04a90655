/*
 * Test helpers that run the program against the simulated bus with hand-driven timers, answer its
 * modal message boxes, and drive the form and lamp link directly. FreshProgram installs the bus,
 * clock and timer engine before creating the form, and removes them again on destruction;
 * AssumeLampProbed feeds the lamp link a found pass and, optionally, a probe result.
 */
#include "TestSupport.h"

#include "lamp/DeviceLibrary.h"
#include "lamp/WindowLinkHost.h"
#include "catalogue/Windows1252.h"

#include <QApplication>
#include <QTimer>

// Title, text and icon of each box that AnswerNextModalBox answered, in order.
std::vector<SeenBox> SeenBoxes;

// The interval is ignored; timers fire only when a test calls fire().
void ManualTimerEngine::start(int)
{
    m_active = true;
    ++m_starts;
}

void ManualTimerEngine::fire()
{
    if (m_active && onTimeout)
        onTimeout();
}

ManualTimerEngine& EngineOf(TTimer* timer)
{
    return dynamic_cast<ManualTimerEngine&>(timer->Engine());
}

// Hooks are installed before Create so the form's timers and sleeps use the manual engine and the
// bus clock.
FreshProgram::FreshProgram(const QByteArrayList& catalogue)
{
    ResetModuleState();
    UseDeviceLibrary(bus.asDeviceLibrary());
    SetSleepFunction([this](uint32_t duration_ms) { bus.advanceClock(duration_ms); });
    SetTimerEngineFactory([] { return std::make_unique<ManualTimerEngine>(); });
    m_form = std::make_unique<TForm1>();
    if (!catalogue.isEmpty())
        m_form->m->SetLines(catalogue);
    LampCallObserver = [this](int32_t code) { lampCalls.push_back(code); };
    m_form->Create();
}

FreshProgram::~FreshProgram()
{
    // Cleared first because it captures this.
    LampCallObserver = nullptr;
    m_form.reset();
    ResetModuleState();
    SetTimerEngineFactory(nullptr);
}

void AnswerNextModalBox(std::function<void(QMessageBox&)> handle)
{
    // Polls every 5 ms because a modal box blocks the caller until answered; the timer deletes
    // itself once it finds one.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, handle] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        SeenBoxes.push_back({box->windowTitle(), box->text(), box->icon()});
        handle(*box);
    });
    poll->start();
}

void ShowAndConfirmNotice(TForm1& form)
{
    const size_t boxesBefore = SeenBoxes.size();
    AnswerNextModalBox([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    form.ShowCentred();
    QTRY_COMPARE(SeenBoxes.size(), boxesBefore + 1);
    // Lets the event loop finish closing the box.
    QTest::qWait(0);
}

QByteArray Cp1252(const char* utf8)
{
    QByteArray bytes;
    for (char32_t cp : QString::fromUtf8(utf8).toUcs4())
        bytes.append(static_cast<char>(Windows1252ByteFor(cp).value_or('?')));
    return bytes;
}

QPoint EntryCentre(TListBox* list, int row)
{
    return list->viewport()->mapTo(list->window(), list->visualItemRect(list->item(row)).center());
}

void ChooseComplaint(TForm1& form, int row)
{
    form.lbg->SetItemIndex(row);
    form.lbgMouseDown(form.lbg, Qt::LeftButton, {}, 0, 0);
}

void Start(TForm1& form)
{
    form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
}

void AssumeLampProbed(const std::string& serial, LampProtocol protocol)
{
    LampSearch search;
    search.found = true;
    search.rule = LampRule::Name;
    search.serial = serial;
    TheLampLink().PassEnded(search);
    if (protocol == LampProtocol::Unknown)
        return;
    TextExchangeResult probe;
    probe.opened = true;
    probe.lineSet = true;
    // All 5 bytes written; a text lamp also gets the printable reply "V1.0", a binary lamp gets
    // none.
    probe.write = {true, 5, 5, FT_OK};
    probe.readOk = true;
    if (protocol == LampProtocol::Text)
        probe.reply = "V1.0";
    TheLampLink().ProbeEnded(probe);
}
