// The main window as assistive technology sees it: the hotspots as push
// buttons, the caption and the time display as one status bar, and the
// announcements of the treatment's course and of the connection display.

#include "app/Accessibility.h"

#include "app/AnnouncementRoute.h"
#include "app/Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

const QString kCaptionRunning = QStringLiteral("Restdauer");
const QString kCaptionPaused = QStringLiteral("Pause");
const QString kNoConnection = QStringLiteral("keine Verbindung");
constexpr qsizetype kAnnouncementsKept = 200;

struct AnnouncementState
{
    QString lastCaption;
    QString lastStatus;
    QString lastConnection;
    QStringList announcements;
};

AnnouncementState& State()
{
    static AnnouncementState state;
    return state;
}

void Announce(TForm1& form, const QString& message)
{
    AnnouncementState& state = State();
    // Kept for tests; the newest suffice, and the program may run for days.
    if (state.announcements.size() >= kAnnouncementsKept)
        state.announcements.removeFirst();
    state.announcements.append(message);
    SendAnnouncement(form, message);
}

/// A hotspot as a push button.  Its press action is a press of the left mouse
/// button in its middle; like the mouse it does nothing while a modal box
/// (the safety notice, an error box) blocks the window.
class HotspotAccessible : public QAccessibleWidget
{
public:
    explicit HotspotAccessible(THotspot* hotspot)
        : QAccessibleWidget(hotspot, QAccessible::Button)
    {
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& actionName) override
    {
        if (actionName != QAccessibleActionInterface::pressAction())
            return;
        auto* hotspot = static_cast<THotspot*>(widget());
        const QWidget* modal = QApplication::activeModalWidget();
        if ((modal && modal != hotspot->window()) || !hotspot->isEnabled() || !hotspot->OnMouseDown)
            return;
        const QStringList before = State().announcements;
        hotspot->OnMouseDown(hotspot, Qt::LeftButton, Qt::NoModifier, hotspot->width() / 2,
                             hotspot->height() / 2);
        // Whoever pressed through assistive technology hears what came of it,
        // also where nothing changed (Stop on a treatment at its full time).
        auto* form = dynamic_cast<TForm1*>(hotspot->window());
        if (form && State().announcements == before)
            Announce(*form, AccessibleStatusText(*form));
    }
};

/// The window's labels: Label1 is the status bar that also reads the time
/// display; lt itself stays hidden from assistive technology; the hover
/// captions read as Qt reads labels.  Which label an interface belongs to is
/// decided when it is asked, since the interface may be made while the label is
/// still being built.
class FormLabelAccessible : public QAccessibleWidget
{
public:
    FormLabelAccessible(QLabel* label, TForm1* form)
        : QAccessibleWidget(label, QAccessible::StaticText)
        , m_form(form)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        if (widget() == m_form->Label1)
            return AccessibleStatusText(*m_form);
        return static_cast<QLabel*>(widget())->text();
    }
    QAccessible::Role role() const override
    {
        return widget() == m_form->Label1 ? QAccessible::StatusBar : QAccessible::StaticText;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget() == m_form->lt)
            state.invisible = true;
        return state;
    }

private:
    TForm1* m_form;
};

/// Tells a list's selection made through assistive technology from one made by
/// the mouse, the keyboard or the program.  Assistive technology selects an
/// entry directly (AT-SPI's Selection and the entries' toggle action), with no
/// input event and no reaction of the list; for that user the selection is the
/// choice, so it runs the list's reaction as a left press on the entry does.
/// Selections made while an input event reaches the list are the mouse's or
/// the keyboard's and keep their own reactions (press and key release); without
/// assistive technology nothing here reacts at all.
class ListSelectionWatch : public QObject
{
public:
    explicit ListSelectionWatch(TListBox* list)
        : QObject(list)
        , m_list(list)
    {
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this](const QItemSelection& selected) { SelectionChanged(selected); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::FocusIn:
            if (!m_inInput) {
                m_inInput = true;
                // Runs once the event has been handled in full.
                QTimer::singleShot(0, this, [this] { m_inInput = false; });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void SelectionChanged(const QItemSelection& selected)
    {
        if (m_inInput || !QAccessible::isActive() || !m_list->isVisible() || selected.indexes().isEmpty())
            return;
        const int row = selected.indexes().first().row();
        QPointer<TListBox> list = m_list;
        QMetaObject::invokeMethod(
            this,
            [list, row] {
                if (!list || list->ItemIndex() != row || !list->OnMouseDown)
                    return;
                // As after a press: the keyboard goes on from the chosen entry.
                list->selectionModel()->setCurrentIndex(list->model()->index(row, 0), QItemSelectionModel::NoUpdate);
                const QPoint centre = list->visualItemRect(list->item(row)).center();
                list->OnMouseDown(list, Qt::LeftButton, Qt::NoModifier, centre.x(), centre.y());
            },
            Qt::QueuedConnection);
    }

    TListBox* m_list;
    bool m_inInput = false;
};

QAccessibleInterface* WindowAccessibility(const QString&, QObject* object)
{
    if (QAccessibleInterface* route = AnnouncementRouteAccessibility(object))
        return route;
    if (auto* hotspot = dynamic_cast<THotspot*>(object))
        return new HotspotAccessible(hotspot);
    if (auto* label = qobject_cast<QLabel*>(object)) {
        if (auto* form = dynamic_cast<TForm1*>(label->parentWidget()))
            return new FormLabelAccessible(label, form);
    }
    return nullptr;
}

}  // namespace

void InstallAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(WindowAccessibility);
}

void BindAccessibility(TForm1& form)
{
    BindAnnouncementRoute(form);
    new ListSelectionWatch(form.lbh);
    new ListSelectionWatch(form.lbg);
    TForm1* formPointer = &form;
    QObject::connect(form.ComboBox1, &QComboBox::currentIndexChanged, &form, [formPointer] {
        // Items 1 to 3 all read "USB": a protocol learnt is no change to hear.
        const QString shown = formPointer->ComboBox1->currentText();
        AnnouncementState& state = State();
        if (shown == state.lastConnection)
            return;
        state.lastConnection = shown;
        if (shown.isEmpty())
            return;
        Announce(*formPointer, shown == kNoConnection ? shown : QStringLiteral("Verbindung: ") + shown);
    });
}

QString AccessibleStatusText(const TForm1& form)
{
    const QString time = form.lt->text();
    return time.isEmpty() ? form.Label1->text() : form.Label1->text() + QLatin1Char(' ') + time;
}

void StatusDisplayChanged(TForm1& form)
{
    AnnouncementState& state = State();
    const QString caption = form.Label1->text();
    const QString status = AccessibleStatusText(form);
    const bool statusChanged = status != state.lastStatus;
    if (statusChanged) {
        QAccessibleEvent renamed(form.Label1, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
    const auto ofTreatment = [](const QString& c) { return c == kCaptionRunning || c == kCaptionPaused; };
    const bool captionChanged = caption != state.lastCaption;
    const bool announce = (captionChanged && (ofTreatment(caption) || ofTreatment(state.lastCaption)))
                          || (caption == kCaptionRunning && statusChanged && status.endsWith(QLatin1String(":00")));
    state.lastCaption = caption;
    state.lastStatus = status;
    if (announce)
        Announce(form, status);
}

QStringList Announcements()
{
    return State().announcements;
}

void ResetAccessibilityState()
{
    State() = AnnouncementState();
}
