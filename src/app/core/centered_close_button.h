// The close button of the editor and of the recording frame: its styled
// background with a white "×" centred on it.
#pragma once

#include <QPushButton>

class CenteredCloseButton : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
