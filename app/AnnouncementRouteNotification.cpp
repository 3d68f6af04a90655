// Announcements as a notification (Qt before 6.8, which has no announcement
// event): a notification object of the window is renamed to the message and
// shown, and a screen reader speaks it as it appears (Orca: its role name and
// its text).

#include "app/AnnouncementRoute.h"

#include "app/Unit1.h"

#include <QAccessible>
#include <QAccessibleObject>

namespace {

/// Carries the notification that announcements are spoken through; lives as
/// long as the window.  A plain object, not a widget: nothing on the screen and
/// nothing in the window's list of accessible children.
class TAnnouncer : public QObject
{
public:
    explicit TAnnouncer(TForm1* form)
        : QObject(form)
        , m_form(form)
    {
    }
    TForm1* Form() const { return m_form; }
    QString message;

private:
    TForm1* m_form;
};

class AnnouncerAccessible : public QAccessibleObject
{
public:
    explicit AnnouncerAccessible(TAnnouncer* announcer)
        : QAccessibleObject(announcer)
        , m_announcer(announcer)
    {
    }
    QWindow* window() const override { return m_announcer->Form()->windowHandle(); }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_announcer->Form());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_announcer->message : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return QAccessible::State(); }

private:
    TAnnouncer* m_announcer;
};

TAnnouncer* AnnouncerOf(TForm1& form)
{
    // Not findChild: without a meta-object of its own it would match any child.
    for (QObject* child : form.children()) {
        if (auto* announcer = dynamic_cast<TAnnouncer*>(child))
            return announcer;
    }
    return nullptr;
}

}  // namespace

void BindAnnouncementRoute(TForm1& form)
{
    new TAnnouncer(&form);
}

void SendAnnouncement(TForm1& form, const QString& message)
{
    TAnnouncer* announcer = AnnouncerOf(form);
    if (!announcer)
        return;
    announcer->message = message;
    QAccessibleEvent renamed(announcer, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleEvent shown(announcer, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QAccessibleInterface* AnnouncementRouteAccessibility(QObject* object)
{
    if (auto* announcer = dynamic_cast<TAnnouncer*>(object))
        return new AnnouncerAccessible(announcer);
    return nullptr;
}
