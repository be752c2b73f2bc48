#include "app/gui/results_view.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/results_text.h"

namespace tarnwick {
namespace {

constexpr int index_role = Qt::UserRole;
constexpr int filter_role = Qt::UserRole + 1;

const char* const client_columns[] = {"Client", "Verdict", "Cause", "Confidence", "Maker",
                                      "SSID",   "BSSID",   "Join ms", "Missed"};
const char* const attempt_columns[] = {"Outcome", "Cause", "Confidence", "Join ms", "Missed", "Frames", "Text"};
const char* const timeline_columns[] = {"Frame", "Time", "Dir", "Event", "Severity", "Info", "BSSID"};

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

template <size_t N>
QTableWidget* make_table(const char* name, const char* const (&columns)[N], QWidget* parent) {
  auto* table = new QTableWidget(0, int(N), parent);
  table->setObjectName(name);
  QStringList headers;
  for (const char* column : columns) headers << column;
  table->setHorizontalHeaderLabels(headers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  // One line of text a row: the timelines are long.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().lineSpacing() + 6);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setWordWrap(false);
  return table;
}

QTableWidgetItem* cell(std::string_view text, std::string_view background = {}, std::string_view foreground = {}) {
  auto* item = new QTableWidgetItem(qstring(text));
  // Long texts (verdicts, event details) are cut by their column; the tip shows them whole.
  if (text.size() > 40) item->setToolTip(item->text());
  if (!background.empty()) item->setBackground(QColor(qstring(background)));
  // A coloured cell keeps dark text whatever the desktop's theme.
  if (!foreground.empty()) item->setForeground(QColor(qstring(foreground)));
  else if (!background.empty()) item->setForeground(QColor(Qt::black));
  return item;
}

void set_row(QTableWidget& table, int row, const std::vector<QTableWidgetItem*>& items) {
  for (size_t column = 0; column < items.size(); ++column) table.setItem(row, int(column), items[column]);
}

// Columns as wide as their contents, within reason; the last one takes the rest.
void fit_columns(QTableWidget& table) {
  constexpr int widest = 360;
  table.resizeColumnsToContents();
  for (int column = 0; column + 1 < table.columnCount(); ++column)
    table.setColumnWidth(column, std::min(table.columnWidth(column), widest));
}

QString row_filter(const QTableWidget& table) {
  const auto rows = table.selectionModel() ? table.selectionModel()->selectedRows() : QModelIndexList{};
  if (rows.isEmpty()) return {};
  const QTableWidgetItem* first = table.item(rows.front().row(), 0);
  return first ? first->data(filter_role).toString() : QString();
}

}  // namespace

QString DesktopActions::find_program(const QString& name) { return QStandardPaths::findExecutable(name); }

bool DesktopActions::start_program(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

bool DesktopActions::open_file(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void DesktopActions::copy_text(const QString& text) { QApplication::clipboard()->setText(text); }

ResultsView::ResultsView(DesktopActions& desktop, QWidget* parent) : QWidget(parent), desktop_(desktop) {
  build_layout();
  clear();
}

void ResultsView::build_layout() {
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);

  capture_lines_ = new QListWidget(this);
  capture_lines_->setObjectName("capture_lines");
  capture_lines_->setMaximumHeight(capture_lines_->fontMetrics().lineSpacing() * 5 + 8);
  rows->addWidget(capture_lines_);

  summary_ = new QLabel(this);
  summary_->setObjectName("summary");
  summary_->setWordWrap(true);
  QFont bold = summary_->font();
  bold.setBold(true);
  summary_->setFont(bold);
  rows->addWidget(summary_);

  auto* tools = new QHBoxLayout;
  filter_ = new QLineEdit(this);
  filter_->setObjectName("client_filter");
  filter_->setPlaceholderText("Filter: MAC, maker, SSID, cause");
  filter_->setClearButtonEnabled(true);
  tools->addWidget(filter_, 1);
  wireshark_ = new QPushButton("Open in Wireshark", this);
  workbook_ = new QPushButton("Open workbook", this);
  copy_ = new QPushButton("Copy verdict", this);
  for (QPushButton* button : {wireshark_, workbook_, copy_}) {
    button->setObjectName(button->text());
    tools->addWidget(button);
  }
  rows->addLayout(tools);

  auto* split = new QSplitter(Qt::Vertical, this);
  clients_ = make_table("clients", client_columns, split);
  auto* detail_pane = new QWidget(split);
  auto* detail_rows = new QVBoxLayout(detail_pane);
  detail_rows->setContentsMargins(0, 0, 0, 0);
  // The selected client's verdict in full: the table cuts long texts.
  verdict_ = new QLabel(detail_pane);
  verdict_->setObjectName("verdict");
  verdict_->setWordWrap(true);
  verdict_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  verdict_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A splitter's pane does not grow a wrapped label: room for two lines is kept.
  verdict_->setMinimumHeight(verdict_->fontMetrics().lineSpacing() * 2 + 4);
  detail_rows->addWidget(verdict_);
  details_ = new QTabWidget(detail_pane);
  details_->setObjectName("details");
  detail_rows->addWidget(details_, 1);
  attempts_ = make_table("attempts", attempt_columns, details_);
  timeline_ = make_table("timeline", timeline_columns, details_);
  details_->addTab(attempts_, "Join attempts");
  details_->addTab(timeline_, "Timeline");
  split->addWidget(clients_);
  split->addWidget(detail_pane);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  rows->addWidget(split, 1);

  action_status_ = new QLabel(this);
  action_status_->setObjectName("action_status");
  action_status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rows->addWidget(action_status_);

  connect(filter_, &QLineEdit::textChanged, this, &ResultsView::apply_filter);
  connect(clients_, &QTableWidget::itemSelectionChanged, this, &ResultsView::on_client_selected);
  connect(capture_lines_, &QListWidget::currentRowChanged, this, &ResultsView::on_capture_selected);
  connect(wireshark_, &QPushButton::clicked, this, &ResultsView::open_in_wireshark);
  connect(workbook_, &QPushButton::clicked, this, &ResultsView::open_workbook);
  connect(copy_, &QPushButton::clicked, this, &ResultsView::copy_verdict);
}

void ResultsView::clear(bool batch) {
  captures_.clear();
  capture_lines_->clear();
  capture_lines_->setVisible(batch);
  show_findings(nullptr);
  summary_->setText("The clients and their verdicts appear here when a job ends.");
}

void ResultsView::add_capture(const CaptureFindings& capture) {
  captures_.push_back(capture);
  capture_lines_->addItem(qstring(capture.line));
  // The first capture with findings is shown at once; the user picks others.
  if (!shown_ && capture.findings) capture_lines_->setCurrentRow(int(captures_.size() - 1));
}

void ResultsView::on_capture_selected() {
  const int row = capture_lines_->currentRow();
  if (row < 0 || size_t(row) >= captures_.size()) return;
  const CaptureFindings& capture = captures_[size_t(row)];
  show_findings(capture.findings);
  if (!capture.findings) summary_->setText(qstring(capture.line));
}

void ResultsView::show_findings(std::shared_ptr<const JobFindings> findings) {
  shown_ = std::move(findings);
  summary_->setText(shown_ ? qstring(summary_text(*shown_)) : QString());
  action_status_->clear();
  fill_clients();
  workbook_->setEnabled(shown_ && !shown_->workbook.empty());
}

void ResultsView::fill_clients() {
  clients_->clearContents();
  clients_->setRowCount(0);
  attempts_->setRowCount(0);
  timeline_->setRowCount(0);
  wireshark_->setEnabled(false);
  copy_->setEnabled(false);
  if (!shown_) return;
  const auto& clients = shown_->clients;
  clients_->setRowCount(int(clients.size()));
  for (size_t i = 0; i < clients.size(); ++i) {
    const ClientFinding& c = clients[i];
    const std::string_view colour = outcome_colour(c.verdict.outcome);
    auto* first = cell(c.address, colour);
    first->setData(index_role, qulonglong(i));
    first->setData(filter_role, qstring(client_display_filter(c)));
    set_row(*clients_, int(i),
            {first, cell(c.verdict.outcome, colour), cell(c.verdict.cause, colour), cell(c.verdict.confidence, colour),
             cell(c.manufacturer, colour), cell(c.ssid, colour), cell(c.bssid, colour),
             cell(milliseconds_text(c.verdict.join_ms), colour), cell(share_text(c.missed_share), colour)});
  }
  fit_columns(*clients_);
  apply_filter();
}

void ResultsView::apply_filter() {
  if (!shown_) return;
  const std::string wanted = filter_->text().toStdString();
  for (int row = 0; row < clients_->rowCount(); ++row) {
    const size_t index = clients_->item(row, 0)->data(index_role).toULongLong();
    clients_->setRowHidden(row, !client_matches(shown_->clients[index], wanted));
  }
}

const ClientFinding* ResultsView::selected_client() const {
  if (!shown_) return nullptr;
  const auto rows = clients_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  const size_t index = clients_->item(rows.front().row(), 0)->data(index_role).toULongLong();
  return &shown_->clients[index];
}

void ResultsView::on_client_selected() {
  attempts_->setRowCount(0);
  timeline_->setRowCount(0);
  const ClientFinding* client = selected_client();
  wireshark_->setEnabled(client != nullptr);
  copy_->setEnabled(client != nullptr);
  verdict_->setText(client ? qstring(client->address + ": " + client->verdict.line) : QString());
  if (!client) return;
  fill_attempts(*client);
  fill_timeline(*client);
}

void ResultsView::fill_attempts(const ClientFinding& client) {
  attempts_->setRowCount(int(client.attempts.size()));
  for (size_t i = 0; i < client.attempts.size(); ++i) {
    const AttemptFinding& a = client.attempts[i];
    const std::string_view colour = outcome_colour(a.outcome);
    auto* first = cell(a.outcome, colour);
    first->setData(filter_role, qstring(a.display_filter));
    set_row(*attempts_, int(i),
            {first, cell(a.cause, colour), cell(a.confidence, colour), cell(milliseconds_text(a.join_ms), colour),
             cell(share_text(a.missed_share), colour), cell(a.display_filter, colour), cell(a.text, colour)});
  }
  fit_columns(*attempts_);
}

void ResultsView::fill_timeline(const ClientFinding& client) {
  const size_t rows = client.timeline.size() + (client.timeline_rows_left_out ? 1 : 0);
  timeline_->setRowCount(int(rows));
  for (size_t i = 0; i < client.timeline.size(); ++i) {
    const TimelineCells r = timeline_cells(client.timeline[i]);
    auto* first = cell(r.frame ? std::to_string(r.frame) : std::string());
    first->setData(filter_role, qstring(r.display_filter));
    set_row(*timeline_, int(i),
            {first, cell(r.time), cell(r.direction), cell(r.text, r.text_background, r.text_foreground),
             cell(r.severity, severity_colour(r.severity)), cell(r.info), cell(r.bssid)});
  }
  if (client.timeline_rows_left_out)
    timeline_->setItem(int(rows - 1), 5, cell(rows_left_out_text(client.timeline_rows_left_out)));
  fit_columns(*timeline_);
}

QString ResultsView::chosen_display_filter() const {
  // A row picked in the details tab shown wins over the client's own frames.
  if (details_->currentWidget() == attempts_ || details_->currentWidget() == timeline_) {
    const QString filter = row_filter(*static_cast<QTableWidget*>(details_->currentWidget()));
    if (!filter.isEmpty()) return filter;
  }
  return row_filter(*clients_);
}

void ResultsView::open_in_wireshark() {
  if (!shown_ || !selected_client()) return;
  const QString filter = chosen_display_filter();
  const QString program = desktop_.find_program("wireshark");
  if (program.isEmpty()) {
    desktop_.copy_text(filter);
    say(qstring(filter_copied_text(filter.toStdString())));
    return;
  }
  QStringList arguments;
  for (const auto& argument : wireshark_arguments(shown_->capture, filter.toStdString())) arguments << qstring(argument);
  if (desktop_.start_program(program, arguments)) say("Wireshark started on " + filter);
  else say("Wireshark could not be started");
}

void ResultsView::open_workbook() {
  if (!shown_ || shown_->workbook.empty()) return;
  if (!desktop_.open_file(qstring(shown_->workbook)))
    say("No program on this desktop opens " + qstring(shown_->workbook));
}

void ResultsView::copy_verdict() {
  const ClientFinding* client = selected_client();
  if (!client) return;
  desktop_.copy_text(qstring(verdict_ticket_line(*client, shown_->capture)));
  say("Verdict copied to the clipboard");
}

void ResultsView::say(const QString& text) { action_status_->setText(text); }

}  // namespace tarnwick
