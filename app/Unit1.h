#pragma once

// The main window: every control of the program and every event handler, and
// the module-level state that the catalogue reader, the treatment clock, the lamp
// discovery and the colour protocols share.  The class's methods are defined in
// the folders of the subsystems they belong to:
//   app/        construction, FormCreate, FormActivate, hover captions
//   catalogue/  FillMainGroupList, FillComplaintList
//   treatment/  list choices, Start, Pause, Stop, the clock tick
//   lamp/       DetectLamp, Timer2Timer, SetLampColour, LampOff

#include "app/Controls.h"
#include "lamp/LampExchange.h"

#include <QByteArray>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TForm1 : public QWidget
{
public:
    TForm1();
    ~TForm1() override;

    // Controls, in the order of their declaration.
    TTimer* Timer1 = nullptr;
    TImage* Image1 = nullptr;
    TListBox* lbh = nullptr;
    TListBox* lbg = nullptr;
    QLabel* Label1 = nullptr;
    TTextHolder* m = nullptr;
    THotspot* Shape1 = nullptr;
    THotspot* Shape2 = nullptr;
    THotspot* Shape3 = nullptr;
    QLabel* LStart = nullptr;
    QLabel* LPAUSE = nullptr;
    QLabel* LSTOp = nullptr;
    QLabel* lt = nullptr;
    QComboBox* ComboBox1 = nullptr;
    TTimer* Timer2 = nullptr;

    // Event handlers, in the order of their declaration.
    void FormCreate(QObject* Sender);
    void lbhMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void lbgMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void Timer1Timer(QObject* Sender);
    void Shape1MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void Shape2MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void Shape3MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void Shape1MouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    void Shape3MouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    void Shape2MouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    void Image1MouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    void lbgKeyUp(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void lbhKeyUp(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void FormActivate(QObject* Sender);
    void Timer2Timer(QObject* Sender);

    /// Sends the creation event through the application's event dispatch;
    /// FormCreate runs like any handler, an error in it shown in the error box.
    void Create();
    /// Shows the window centred on the screen.
    void ShowCentred();

    // Catalogue reader.
    void FillMainGroupList();
    void FillComplaintList(int32_t k);
    // Treatment control.
    void MainGroupChosen();
    void ComplaintChosen();
    // Lamp discovery and colour protocols.
    void DetectLamp();
    void SetLampColour(int32_t code);
    void LampOff();
    /// One text-protocol exchange; @p result, when given, receives how it went
    /// (whether the line arrived, whether silence was heard properly).

protected:
    bool event(QEvent* event) override;

private:
    void BuildLayout();
    void BindEvents();

    KeyPressRecord m_keysPressed;
    bool m_activated = false;
};

/// The one instance of the main window; set while it exists.
extern TForm1* Form1;

// ---------------------------------------------------------------------------
// Module-level state

/// Limits of the fixed tables.
inline constexpr int kMaxField = 100;          ///< Fields[0..100]
inline constexpr int kMaxRow = 100;            ///< complaint rows 0..100
inline constexpr int kMaxStep = 100;           ///< StepMinutes/StepColour [1..100]
inline constexpr int kLastScheduleMinute = 1000;  ///< MinuteSchedule[0..1000]

/// Catalogue reader: the fields of the line split last.
extern std::array<QByteArray, kMaxField + 1> Fields;
/// Complaint rows of the main group listed last; row r describes entry r of lbg.
extern int32_t StepCount[kMaxRow + 1];
extern int32_t StepMinutes[kMaxRow + 1][kMaxStep + 1];
extern int32_t StepColour[kMaxRow + 1][kMaxStep + 1];
extern int32_t TotalMinutes[kMaxRow + 1];
extern int32_t RowCount;

/// Treatment clock.
extern int32_t RemainingSeconds;
extern uint8_t MinuteSchedule[kLastScheduleMinute + 1];


/// Shows the safety notice and waits for the answer; false only for Cancel.
bool ConfirmSafetyNotice(QWidget* parent);

/// Splits one catalogue line into Fields.
void SplitCatalogueLine(const QByteArray& line);
/// Parses the complaint line held in Fields into row RowCount and advances it.
void ParseComplaintRow();
/// Lays out the colours of a complaint row minute by minute in MinuteSchedule.
void BuildMinuteSchedule(int32_t row);

/// Observes every lamp call (the code handed to SetLampColour) for tests; empty
/// in the program.
extern std::function<void(int32_t)> LampCallObserver;

/// Returns every piece of module-level state (the window's module and the USB
/// call layer) to what it is when the program starts.  Tests call it before
/// each case.
void ResetModuleState();
void ResetCatalogueReaderState();
void ResetTreatmentState();
void ResetLampState();
