#include "app/forms/FormStyle.h"

#include <QBrush>
#include <QColor>
#include <QPalette>
#include <QWidget>

#include "app/images/EmbeddedImages.h"

void setBackgroundPicture(QWidget* widget) {
    QPalette pal = widget->palette();
    pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

void setWhiteBackground(QWidget* widget, bool buttonsToo) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 255));
    if (buttonsToo) pal.setColor(QPalette::Button, QColor(255, 255, 255));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}
