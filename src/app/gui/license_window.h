#pragma once
// The modal licence window: three read-only panes side by side, one shown at
// a time, chosen by the buttons under them.
#include <array>

#include <QDialog>

class QPlainTextEdit;

namespace tarnwick {

class LicenseWindow : public QDialog {
  Q_OBJECT

 public:
  // Pane order; the buttons carry the same names.
  enum Pane { tarnwick_pane, libraries_pane, qt_pane };

  explicit LicenseWindow(QWidget* parent = nullptr);

  QPlainTextEdit* pane(Pane which) const { return panes_[which]; }

 public slots:
  void show_pane(Pane which);

 private:
  std::array<QPlainTextEdit*, 3> panes_{};
};

}  // namespace tarnwick
