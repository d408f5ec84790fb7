#pragma once
// The look every form shares: the metal background picture, and the white text panels
// that sit on it.
class QWidget;

// The form's background: the embedded "bkgnd-metal.jpg", filled behind the widget.
void setBackgroundPicture(QWidget* widget);

// A white panel; with buttons too when the panel holds buttons that must not show the
// metal through.
void setWhiteBackground(QWidget* widget, bool buttonsToo = false);
