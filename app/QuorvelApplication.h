#pragma once

#include <QApplication>

/// The application object.  Its event dispatch is the one place where an error
/// that escapes an event handler is caught: the handler ends there, the error
/// is shown in an error box, and the program goes on with the next event.
class QuorvelApplication : public QApplication
{
public:
    QuorvelApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

/// Settings that must precede the application object (high-DPI policy).
void PrepareApplicationStart();

/// Sets the application's identity and resources; called once after the
/// application object exists, by the program and by every test program.
void InitialiseApplication(QApplication& app);
