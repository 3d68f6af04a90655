#include "app/QuorvelApplication.h"

#include "app/ErrorBox.h"

#include <exception>

QuorvelApplication::QuorvelApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool QuorvelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowErrorBox(ErrorMessageOf(error));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unbekannter Fehler"));
    }
    return false;
}

void PrepareApplicationStart()
{
    // The window is a picture with controls laid on its regions: only whole
    // scale factors keep every control on its pixel region.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
}

void InitialiseApplication(QApplication& app)
{
    // The application's name is what the desktop shows for it and the caption
    // of its error boxes.  No display name is set: Qt would append it to the
    // window's title.
    app.setApplicationName(QStringLiteral("Quorvel"));
    app.setApplicationVersion(QStringLiteral("1.21"));
}
