// The least a Qt program can do to reach the same point as Quorvel: a fixed-size
// window with the same background picture that shows a message box with the same
// title and text on its first activation.  The start-up benchmark measures both.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

class BaselineWindow : public QLabel
{
protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate && !m_activated) {
            m_activated = true;
            QTimer::singleShot(0, this, [this] {
                QMessageBox notice(QMessageBox::NoIcon, QStringLiteral("Wichtiger Hinweis"),
                                   QStringLiteral("Die Licht und Vizavevepie ersetzt nicht den Arztbesuch"),
                                   QMessageBox::Ok | QMessageBox::Cancel, this);
                notice.exec();
            });
        }
        return QLabel::event(event);
    }

private:
    bool m_activated = false;
};

int main(int argc, char** argv)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    BaselineWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.setPixmap(QPixmap(QStringLiteral(QUORVEL_BASELINE_PICTURE)));
    window.setFixedSize(834, 592);
    window.show();
    window.activateWindow();
    return app.exec();
}
