/*
 * Shows errors as modal boxes: ShowCaughtError rethrows the exception being handled, gets its text
 * from ErrorMessageOf or a fixed German phrase, and ShowErrorBox captions the text and ends it
 * through ErrorBoxText.
 */
#include "app/ErrorBox.h"

#include "catalogue/Windows1252.h"

#include <QApplication>
#include <QMessageBox>

QString ErrorBoxText(const QString& message)
{
    // Example: "Datei fehlt" gains a full stop; a text ending in "." or "!" stays as it is, and an
    // empty text stays empty.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString ErrorMessageOf(const std::exception& error)
{
    // The program's own errors carry Windows-1252 text; library errors are ASCII.
    return DecodeWindows1252(QByteArray(error.what()));
}

void ShowErrorBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), ErrorBoxText(message),
                    QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void ShowCaughtError() noexcept
{
    try {
        throw;
    } catch (const std::exception& error) {
        ShowErrorBox(ErrorMessageOf(error));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unbekannter Fehler"));
    }
}
