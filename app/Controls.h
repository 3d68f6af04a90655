#pragma once

// The window's control kinds: thin Qt widgets that raise the events the main
// window binds its handlers to, with the semantics the program relies on.

#include <QByteArrayList>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>

/// Mouse-button-down event: sender, button, modifier keys, position.
using MouseDownEvent = std::function<void(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)>;
/// Mouse-move event: sender, modifier keys, position.
using MouseMoveEvent = std::function<void(QObject*, Qt::KeyboardModifiers, int, int)>;
/// Key-up event: sender, key, modifier keys.
using KeyUpEvent = std::function<void(QObject*, int&, Qt::KeyboardModifiers)>;
/// Notification without arguments but its sender (timer ticks).
using NotifyEvent = std::function<void(QObject*)>;

// ---------------------------------------------------------------------------
// Timers

/// What drives a timer: Qt's QTimer in the program, a manual engine in tests.
class TimerEngine
{
public:
    virtual ~TimerEngine() = default;
    /// Starts a fresh interval; ticks then come every interval until stop().
    virtual void start(int interval_ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    /// Called on every tick.
    std::function<void()> onTimeout;
};

using TimerEngineFactory = std::function<std::unique_ptr<TimerEngine>()>;

/// An engine driven by a QTimer of the given type (the window's timers use
/// Qt::PreciseTimer).
std::unique_ptr<TimerEngine> MakeQtTimerEngine(Qt::TimerType type);

/// Replaces the engine factory for timers created from now on; an empty
/// factory restores the QTimer engine.
void SetTimerEngineFactory(TimerEngineFactory factory);

/// A window timer.  Enabling a disabled timer starts a full interval; setting
/// the state it already has changes nothing (a running interval goes on).
class TTimer : public QObject
{
public:
    TTimer(QObject* owner, int interval_ms, bool enabled);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    int Interval() const { return m_interval_ms; }

    /// The engine behind this timer (a manual one in tests).
    TimerEngine& Engine() { return *m_engine; }

    NotifyEvent OnTimer;

private:
    std::unique_ptr<TimerEngine> m_engine;
    int m_interval_ms;
    bool m_enabled = false;
};

// ---------------------------------------------------------------------------
// Keyboard bookkeeping shared by the lists

/// Remembers the keys whose press reached one of the window's lists, so that a
/// release counts only after a real press (not the release of the Enter that
/// closed a message box, not an auto-repeat) wherever the focus went meanwhile.
class KeyPressRecord
{
public:
    void Pressed(int key) { m_down.insert(key); }
    /// True when the key had been pressed; forgets it.
    bool Released(int key) { return m_down.erase(key) > 0; }
    void Clear() { m_down.clear(); }

private:
    std::set<int> m_down;
};

/// A single-selection list box.  A press selects the entry under the pointer
/// first (left button only) and then raises OnMouseDown; a double click counts
/// as a second press.  OnKeyUp is raised on the release of a real key press.
class TListBox : public QListWidget
{
public:
    TListBox(QWidget* parent, KeyPressRecord& keys);

    /// Position of the selected entry, -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
    /// Appends an entry from Windows-1252 bytes.
    void AddItem(const QByteArray& text);

    MouseDownEvent OnMouseDown;
    KeyUpEvent OnKeyUp;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    void RaiseMouseDown(QMouseEvent* event);
    KeyPressRecord& m_keys;
};

/// An invisible click area: draws nothing, raises mouse-down and mouse-move.
class THotspot : public QWidget
{
public:
    explicit THotspot(QWidget* parent);

    MouseDownEvent OnMouseDown;
    MouseMoveEvent OnMouseMove;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

/// A picture drawn unscaled from its top-left corner; raises mouse-move.
class TImage : public QWidget
{
public:
    explicit TImage(QWidget* parent);

    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return m_picture; }

    MouseMoveEvent OnMouseMove;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
    bool m_drawn = false;
};

/// A hidden multi-line text holder: keeps its lines as Windows-1252 bytes,
/// never wraps them and is never shown.
class TTextHolder : public QWidget
{
public:
    explicit TTextHolder(QWidget* parent);

    void SetLines(const QByteArrayList& lines) { m_lines = lines; }
    int LineCount() const { return static_cast<int>(m_lines.size()); }
    const QByteArray& Line(int index) const { return m_lines.at(index); }

private:
    QByteArrayList m_lines;
};
