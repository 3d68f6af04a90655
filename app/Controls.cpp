#include "app/Controls.h"

#include "app/Picture.h"
#include "catalogue/Windows1252.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

// ---------------------------------------------------------------------------
// Timers

namespace {

class QtTimerEngine : public TimerEngine
{
public:
    explicit QtTimerEngine(Qt::TimerType type)
    {
        m_timer.setTimerType(type);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (onTimeout)
                onTimeout();
        });
    }
    void start(int interval_ms) override { m_timer.start(interval_ms); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

TimerEngineFactory& EngineFactory()
{
    static TimerEngineFactory factory;
    return factory;
}

}  // namespace

std::unique_ptr<TimerEngine> MakeQtTimerEngine(Qt::TimerType type)
{
    return std::make_unique<QtTimerEngine>(type);
}

void SetTimerEngineFactory(TimerEngineFactory factory)
{
    EngineFactory() = std::move(factory);
}

TTimer::TTimer(QObject* owner, int interval_ms, bool enabled)
    : QObject(owner)
    // A coarse timer may fire up to 5 % late and re-arms from there, so its
    // ticks drift: the treatment clock's seconds would add up to more than the
    // treatment's length.  A precise timer re-arms from the planned time.
    , m_engine(EngineFactory() ? EngineFactory()() : MakeQtTimerEngine(Qt::PreciseTimer))
    , m_interval_ms(interval_ms)
{
    m_engine->onTimeout = [this] {
        if (m_enabled && OnTimer)
            OnTimer(this);
    };
    SetEnabled(enabled);
}

void TTimer::SetEnabled(bool enabled)
{
    // QTimer::start() on a running timer would restart its interval; a window
    // timer keeps its phase when it is enabled again.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        m_engine->start(m_interval_ms);
    else
        m_engine->stop();
}

// ---------------------------------------------------------------------------
// TListBox

namespace {

/// Identifies a physical key across its press and release: the scan code where
/// the platform gives one (the key code can change with the modifiers in between).
int KeyIdentity(const QKeyEvent* event)
{
    if (event->nativeScanCode() != 0)
        return static_cast<int>(0x40000000u | event->nativeScanCode());
    return event->key();
}

}  // namespace

TListBox::TListBox(QWidget* parent, KeyPressRecord& keys)
    : QListWidget(parent)
    , m_keys(keys)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
}

int TListBox::ItemIndex() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void TListBox::SetItemIndex(int index)
{
    if (index < 0 || index >= count()) {
        clearSelection();
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void TListBox::AddItem(const QByteArray& text)
{
    addItem(DecodeWindows1252(text));
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const
{
    // A single-selection list box never loses its selection to the user: no
    // Ctrl+click deselection and no clearing by a press below the last entry.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick
                  || event->type() == QEvent::MouseMove)) {
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) && mouse->button() != Qt::LeftButton)
            return QItemSelectionModel::NoUpdate;
    }
    return QItemSelectionModel::ClearAndSelect;
}

void TListBox::RaiseMouseDown(QMouseEvent* event)
{
    if (OnMouseDown) {
        const QPoint pos = event->position().toPoint();
        OnMouseDown(this, event->button(), event->modifiers(), pos.x(), pos.y());
    }
}

void TListBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        QListWidget::mousePressEvent(event);
    RaiseMouseDown(event);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click arrives as this event; it is a press
    // like the first.
    if (event->button() == Qt::LeftButton)
        QListWidget::mousePressEvent(event);
    RaiseMouseDown(event);
}

bool TListBox::event(QEvent* event)
{
    // Recorded here rather than in keyPressEvent: Tab presses never get there,
    // since they move the focus first.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat())
            m_keys.Pressed(KeyIdentity(key));
    }
    return QListWidget::event(event);
}

void TListBox::keyReleaseEvent(QKeyEvent* event)
{
    QListWidget::keyReleaseEvent(event);
    if (event->isAutoRepeat() || !m_keys.Released(KeyIdentity(event)))
        return;
    if (OnKeyUp) {
        int key = event->key();
        OnKeyUp(this, key, event->modifiers());
    }
}

// ---------------------------------------------------------------------------
// THotspot

THotspot::THotspot(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void THotspot::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown) {
        const QPoint pos = event->position().toPoint();
        OnMouseDown(this, event->button(), event->modifiers(), pos.x(), pos.y());
    }
}

void THotspot::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void THotspot::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove) {
        const QPoint pos = event->position().toPoint();
        OnMouseMove(this, event->modifiers(), pos.x(), pos.y());
    }
}

// ---------------------------------------------------------------------------
// TImage

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
}

void TImage::SetPicture(const QImage& picture)
{
    m_picture = picture;
    m_drawn = false;
    update();
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (m_picture.isNull())
        return;
    // The region to paint is the picture less the opaque controls above it:
    // many rectangles.  Drawn whole under that clip, the picture would be
    // blended span by span on threads of Qt's thread pool (started for it and
    // ended 30 s later); drawn rectangle by rectangle, each is a plain copy of
    // the picture's rows.  The pixels are the same.
    QPainter painter(this);
    for (const QRect& rect : event->region()) {
        painter.setClipRect(rect);
        painter.drawImage(rect.topLeft(), m_picture, rect);
    }
    // The first frame shows the whole picture; later frames redraw small
    // parts of it (behind a caption or a label whose text changed).  Its
    // pages need not stay resident in between.
    if (!m_drawn) {
        m_drawn = true;
        ReleaseEmbeddedPicturePages(m_picture);
    }
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove) {
        const QPoint pos = event->position().toPoint();
        OnMouseMove(this, event->modifiers(), pos.x(), pos.y());
    }
}

// ---------------------------------------------------------------------------
// TTextHolder

TTextHolder::TTextHolder(QWidget* parent)
    : QWidget(parent)
{
    hide();
}
