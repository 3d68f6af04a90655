// The main window: its layout, creation and first activation.

#include "app/Unit1.h"

#include "app/Accessibility.h"
#include "app/ErrorBox.h"
#include "app/ListColours.h"
#include "app/Picture.h"
#include "app/QuorvelApplication.h"
#include "catalogue/CatalogueText.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QWindow>

TForm1* Form1 = nullptr;

namespace {

constexpr QSize kClientSize(834, 592);
constexpr int kListEntryHeight_px = 18;
const QColor kListColour(0xA0, 0x9E, 0xCD);

const QEvent::Type kFormCreateEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

/// Arial (or its stand-in, WindowFontFamily()), regular, at a character
/// height in pixels.
QFont ArialFont(int characterHeight_px)
{
    QFont font(WindowFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(characterHeight_px);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

void MakeWhite(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    widget->setPalette(palette);
}

void StyleLabel(QLabel* label, const QRect& geometry, Qt::Alignment alignment)
{
    label->setGeometry(geometry);
    label->setFont(ArialFont(19));
    label->setAlignment(alignment);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    MakeWhite(label);
}

QLabel* MakeLabel(QWidget* parent, const QRect& geometry, const QString& text, Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    StyleLabel(label, geometry, alignment);
    return label;
}

/// A hover caption: hidden at start, its box at least as wide as its text's ink
/// once it shows (the table's widths come from Arial as Windows renders it;
/// another renderer can need a pixel more, which would cut off the last letter).
/// The ink is measured when the caption first shows rather than when the window
/// is built: nothing before the first hover needs it.
class InkFittedCaption : public QLabel
{
public:
    using QLabel::QLabel;
    void setVisible(bool visible) override
    {
        if (visible && !m_fitted) {
            m_fitted = true;
            const int inkWidth_px = QFontMetrics(font()).tightBoundingRect(text()).right() + 1;
            if (inkWidth_px > width())
                resize(inkWidth_px, height());
        }
        QLabel::setVisible(visible);
    }

private:
    bool m_fitted = false;
};

QLabel* MakeCaption(QWidget* parent, const QRect& geometry, const QString& text)
{
    auto* caption = new InkFittedCaption(text, parent);
    StyleLabel(caption, geometry, Qt::AlignLeft | Qt::AlignTop);
    caption->hide();
    return caption;
}

/// List entries are 18 pixels high whatever the font's own line height; a
/// chosen entry is drawn in legible selection colours (ListColours.h).
class FixedHeightDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kListEntryHeight_px);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem entry(option);
        PaintChosenEntryBackground(painter, entry);
        QStyledItemDelegate::paint(painter, entry, index);
    }
};

TListBox* MakeList(QWidget* parent, KeyPressRecord& keys, const QRect& geometry)
{
    auto* list = new TListBox(parent, keys);
    list->setGeometry(geometry);
    list->setFont(ArialFont(16));
    list->setItemDelegate(new FixedHeightDelegate(list));
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, kListColour);
    palette.setColor(QPalette::Window, kListColour);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    list->setPalette(palette);
    list->setAutoFillBackground(true);
    return list;
}

/// A control's event bound to a handler of the window.  The handler runs through
/// RunHandler: an error in it is shown at this boundary and never unwinds through
/// Qt's event dispatch.
template <typename... Args>
std::function<void(Args...)> Bind(TForm1* form, void (TForm1::*handler)(Args...))
{
    return [form, handler](Args... args) { RunHandler([&] { (form->*handler)(args...); }); };
}

}  // namespace

TForm1::TForm1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint)
{
    Form1 = this;
    InstallAccessibility();
    BuildLayout();
    BindEvents();
    BindAccessibility(*this);
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildLayout()
{
    setWindowTitle(QStringLiteral("Solvana - Quorvel V1.21"));
    setFixedSize(kClientSize);
    setWindowIcon(QIcon(QPixmap::fromImage(ProgramIcon())));
    setFont(ArialFont(13));
    // The window's own colour shows only in the bottom row, below the picture.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    Timer1 = new TTimer(this, 1000, false);

    // Created in stacking order, bottom to top.
    Image1 = new TImage(this);
    Image1->setGeometry(0, 0, kClientSize.width(), kClientSize.height());
    Image1->SetPicture(BackgroundPicture());

    Label1 = MakeLabel(this, QRect(608, 224, 201, 22), QStringLiteral("Bitte w\u00e4hlen Sie"),
                       Qt::AlignHCenter | Qt::AlignTop);

    // The hotspots draw nothing; their names let a screen reader tell them apart.
    Shape1 = new THotspot(this);
    Shape1->setGeometry(680, 296, 65, 73);
    Shape1->setAccessibleName(QStringLiteral("Start"));
    Shape2 = new THotspot(this);
    Shape2->setGeometry(672, 448, 73, 73);
    Shape2->setAccessibleName(QStringLiteral("Stop"));
    Shape3 = new THotspot(this);
    Shape3->setGeometry(672, 376, 73, 73);
    Shape3->setAccessibleName(QStringLiteral("Pause"));

    LStart = MakeCaption(this, QRect(744, 320, 39, 22), QStringLiteral("Start"));
    LPAUSE = MakeCaption(this, QRect(736, 397, 54, 22), QStringLiteral("Pause"));
    LSTOp = MakeCaption(this, QRect(744, 472, 40, 22), QStringLiteral("Stop"));

    lt = MakeLabel(this, QRect(608, 256, 201, 22), QString(), Qt::AlignHCenter | Qt::AlignTop);

    // The windowed controls lie above all the others.
    lbh = MakeList(this, m_keysPressed, QRect(32, 168, 265, 391));
    lbh->setAccessibleName(QStringLiteral("Hauptgruppen"));
    lbg = MakeList(this, m_keysPressed, QRect(330, 168, 263, 391));
    lbg->setAccessibleName(QStringLiteral("Beschwerden"));

    m = new TTextHolder(this);
    m->setGeometry(352, 25, 434, 89);
    m->SetLines(CatalogueText());

    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(635, 166, 155, 24);
    ComboBox1->setEditable(false);
    ComboBox1->addItems({QStringLiteral("keine Verbindung"), QStringLiteral("USB"), QStringLiteral("USB"),
                         QStringLiteral("USB")});
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setAccessibleName(QStringLiteral("Verbindung"));
    ComboBox1->setEnabled(false);
    // A disabled control passes the mouse on to the picture beneath it.
    ComboBox1->setAttribute(Qt::WA_TransparentForMouseEvents);

    Timer2 = new TTimer(this, 2000, true);

    setTabOrder(lbh, lbg);
    lbh->setFocus();
}

void TForm1::BindEvents()
{
    Timer1->OnTimer = Bind(this, &TForm1::Timer1Timer);
    Timer2->OnTimer = Bind(this, &TForm1::Timer2Timer);
    lbh->OnMouseDown = Bind(this, &TForm1::lbhMouseDown);
    lbg->OnMouseDown = Bind(this, &TForm1::lbgMouseDown);
    lbh->OnKeyUp = Bind(this, &TForm1::lbhKeyUp);
    lbg->OnKeyUp = Bind(this, &TForm1::lbgKeyUp);
    Shape1->OnMouseDown = Bind(this, &TForm1::Shape1MouseDown);
    Shape2->OnMouseDown = Bind(this, &TForm1::Shape2MouseDown);
    Shape3->OnMouseDown = Bind(this, &TForm1::Shape3MouseDown);
    Shape1->OnMouseMove = Bind(this, &TForm1::Shape1MouseMove);
    Shape2->OnMouseMove = Bind(this, &TForm1::Shape2MouseMove);
    Shape3->OnMouseMove = Bind(this, &TForm1::Shape3MouseMove);
    Image1->OnMouseMove = Bind(this, &TForm1::Image1MouseMove);
}

void TForm1::Create()
{
    QEvent created(kFormCreateEvent);
    QCoreApplication::sendEvent(this, &created);
}

void TForm1::ShowCentred()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The whole window is centred, title bar and borders included.  Where
        // the system draws them itself (Windows) their size is known once the
        // window exists; a window manager tells it only later, and without one
        // there is none.
        create();
        const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const QSize outer = size().grownBy(frame);
        move(screen->availableGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
    show();
    // Asks for the focus as well: without a window manager that hands it to new
    // windows, the first activation (and with it the safety notice) would wait.
    activateWindow();
}

bool TForm1::event(QEvent* event)
{
    if (event->type() == kFormCreateEvent) {
        RunHandler([this] { FormCreate(this); });
        return true;
    }
    if (event->type() == QEvent::WindowActivate && !m_activated) {
        // Only the first activation counts: later ones come from switching
        // programs or closing a message box.
        m_activated = true;
        lbh->setFocus();
        QMetaObject::invokeMethod(
            this, [this] { RunHandler([this] { FormActivate(this); }); }, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

void TForm1::FormCreate(QObject*)
{
    // Nothing is rescaled for the screen's resolution: Qt's scaling is off (see
    // PrepareApplicationStart), so the layout's pixel geometry holds as it is.
    FillMainGroupList();
    lbh->SetItemIndex(0);
    FillComplaintList(lbh->ItemIndex());
    lt->setText(QString());
}

bool ConfirmSafetyNotice(QWidget* parent)
{
    QMessageBox notice(QMessageBox::NoIcon, QStringLiteral("Wichtiger Hinweis"),
                       QStringLiteral("Die Licht und Vizavevepie ersetzt nicht den Arztbesuch"),
                       QMessageBox::Ok | QMessageBox::Cancel, parent);
    notice.setDefaultButton(QMessageBox::Ok);
    notice.setEscapeButton(QMessageBox::Cancel);
    notice.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    notice.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    // Only Cancel declines; a box that could not be shown counts as OK.
    return notice.exec() != QMessageBox::Cancel;
}

void TForm1::FormActivate(QObject*)
{
    if (!ConfirmSafetyNotice(this))
        close();
    DetectLamp();
}

void ResetModuleState()
{
    ResetCatalogueReaderState();
    ResetTreatmentState();
    ResetLampState();
    ResetAccessibilityState();
}
