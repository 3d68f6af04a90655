#pragma once

#include <QApplication>

/// The application object.  The window's handlers catch their own errors where
/// the controls call them (RunHandler in ErrorBox.h); the event dispatch catches
/// whatever else might escape in the same way, as a last net: the error is shown
/// in an error box, and the program goes on with the next event.
class QuorvelApplication : public QApplication
{
public:
    QuorvelApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

/// Settings that must precede the application object (high-DPI policy, the
/// platform's options).
void PrepareApplicationStart();

/// Sets the application's identity and resources and the font of the message
/// boxes; called once after the application object exists, by the program and
/// by every test program.
void InitialiseApplication(QApplication& app);

/// The family of every font of the window: "Arial" where the system has it,
/// otherwise "Liberation Sans", which has Arial's metrics (the system's, or the
/// copy built into the program).  Chosen by InitialiseApplication; "Arial"
/// before.
const QString& WindowFontFamily();
