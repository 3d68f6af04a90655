// Hover captions over the transport hotspots.

#include "app/Unit1.h"

// Each hotspot's handler shows exactly one caption and hides the other two: Shape1 shows LStart,
// Shape2 LSTOp, Shape3 LPAUSE.
void TForm1::Shape1MouseMove(QObject*, Qt::KeyboardModifiers, int, int)
{
    LStart->setVisible(true);
    LSTOp->setVisible(false);
    LPAUSE->setVisible(false);
}

void TForm1::Shape3MouseMove(QObject*, Qt::KeyboardModifiers, int, int)
{
    LStart->setVisible(false);
    LSTOp->setVisible(false);
    LPAUSE->setVisible(true);
}

void TForm1::Shape2MouseMove(QObject*, Qt::KeyboardModifiers, int, int)
{
    LStart->setVisible(false);
    LSTOp->setVisible(true);
    LPAUSE->setVisible(false);
}

// Over the picture away from the hotspots, all three captions are hidden.
void TForm1::Image1MouseMove(QObject*, Qt::KeyboardModifiers, int, int)
{
    LStart->setVisible(false);
    LSTOp->setVisible(false);
    LPAUSE->setVisible(false);
}
