#include "app/gui/license_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/gui/licenses.h"

namespace tarnwick {
namespace {

constexpr int pane_columns = 80;
constexpr int pane_lines = 30;

struct PaneDef {
  const char* button;
  const char* key;
};
// Button texts and element keys, in pane order.
constexpr std::array<PaneDef, 3> pane_defs{{
    {"Tarnwick", "tarnwick_license"},
    {"Libraries", "libraries_license"},
    {"Qt", "qt_license"},
}};

QPlainTextEdit* make_pane(const char* key, const QString& text, QWidget* parent) {
  auto* pane = new QPlainTextEdit(text, parent);
  pane->setObjectName(key);
  pane->setReadOnly(true);
  pane->setLineWrapMode(QPlainTextEdit::NoWrap);
  pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const QFontMetrics metrics(pane->font());
  const int frame = 2 * pane->frameWidth() + 2 * int(pane->document()->documentMargin());
  pane->setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * pane_columns + frame +
                         pane->verticalScrollBar()->sizeHint().width(),
                     metrics.lineSpacing() * pane_lines + frame);
  return pane;
}

void scroll_to_top(QPlainTextEdit* pane) {
  pane->moveCursor(QTextCursor::Start);
  pane->verticalScrollBar()->setValue(0);
}

}  // namespace

LicenseWindow::LicenseWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("License");
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(new QLabel("License", this));

  const std::array<QString, 3> texts{QString::fromUtf8(tarnwick_license.data(), qsizetype(tarnwick_license.size())),
                                     QString::fromUtf8(libraries_license.data(), qsizetype(libraries_license.size())),
                                     QString::fromStdString(qt_license())};
  auto* pane_row = new QHBoxLayout;
  for (size_t i = 0; i < panes_.size(); ++i) {
    panes_[i] = make_pane(pane_defs[i].key, texts[i], this);
    scroll_to_top(panes_[i]);
    pane_row->addWidget(panes_[i]);
  }
  layout->addLayout(pane_row);

  auto* buttons = new QHBoxLayout;
  for (size_t i = 0; i < pane_defs.size(); ++i) {
    auto* button = new QPushButton(pane_defs[i].button, this);
    button->setObjectName(pane_defs[i].button);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, i] { show_pane(Pane(i)); });
    buttons->addWidget(button);
  }
  auto* close = new QPushButton("Close", this);
  close->setObjectName("Close");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  show_pane(tarnwick_pane);
}

void LicenseWindow::show_pane(Pane which) {
  for (size_t i = 0; i < panes_.size(); ++i) panes_[i]->setVisible(i == size_t(which));
  // Our own licence keeps its place when shown again; the notices open at their top.
  if (which != tarnwick_pane) scroll_to_top(panes_[which]);
}

}  // namespace tarnwick
