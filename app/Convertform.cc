#include "app/Convertform.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "app/ConvertApplication.h"
#include "app/QtUiPort.h"
#include "app/TopLevelError.h"

namespace {

// Sizes in multiples of the font's average character width, so that every
// text stays readable whatever font the desktop uses.
constexpr int kNameBoxChars = 48;
constexpr int kNumberBoxChars = 7;
constexpr int kLabelIndentChars = 3;

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

QLineEdit* MakeEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  // The boxes take texts of any length; Qt would otherwise cut them, even a
  // text read from a settings file, at 32767 characters.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

QPushButton* MakeButton(const char* name, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoDefault(false);  // no default button in this window
  button->setDefault(false);
  return button;
}

// One file group: the name row (label, name box, Browse) and below it the
// indented rows of a label and a short number box each.
void LayOutGroup(QGroupBox* group, QLabel* name_label, QLineEdit* name_box, QPushButton* browse,
                 std::initializer_list<std::pair<QLabel*, QLineEdit*>> rows) {
  auto* column = new QVBoxLayout(group);
  auto* name_row = new QHBoxLayout;
  name_row->addWidget(name_label);
  name_row->addWidget(name_box, 1);
  name_row->addWidget(browse);
  column->addLayout(name_row);
  if (rows.size() == 0) return;
  auto* grid = new QGridLayout;
  int row = 0;
  for (const auto& [label, box] : rows) {
    label->setBuddy(box);
    grid->addWidget(label, row, 0);
    grid->addWidget(box, row, 1, Qt::AlignLeft);
    ++row;
  }
  grid->setColumnStretch(2, 1);
  column->addLayout(grid);
}

}  // namespace

TfrmConvert::TfrmConvert(TUiPort* ui, TRunConversion run, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      own_ui_(ui == nullptr ? std::make_unique<TQtUiPort>(this) : nullptr),
      ui_(ui == nullptr ? own_ui_.get() : ui) {
  setObjectName(QStringLiteral("frmConvert"));
  setWindowTitle(QStringLiteral("ICD-O-3 to ICD-O-2 File Conversion"));
  setWindowIcon(ApplicationIcon());
  createWidgets();
  createActions();
  setTabOrders();
  // The logic makes the current settings-file name and runs the start-up.
  logic_ =
      std::make_unique<TConvertFormLogic>(static_cast<TEditBoxes&>(*this), *ui_, std::move(run));
  resize(sizeHint());
  centreOnScreen();
}

TfrmConvert::~TfrmConvert() = default;

void TfrmConvert::createWidgets() {
  auto* central = new QWidget(this);
  setCentralWidget(central);

  GroupBox1 = new QGroupBox(tr("Input File Information"), central);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  Label1 = MakeLabel("Label1", tr("Input File Name:"), GroupBox1);
  Label2 = MakeLabel("Label2", tr("ICD-O-3 Topology Start Column (4 characters):"), GroupBox1);
  Label3 = MakeLabel("Label3", tr("ICD-O-3 Histology Start Column (4 characters):"), GroupBox1);
  Label4 = MakeLabel("Label4", tr("ICD-O-3 Behavior Column (1 character):"), GroupBox1);
  Label5 = MakeLabel("Label5", tr("Length of Input Record:"), GroupBox1);
  ebInputFile = MakeEdit("ebInputFile", GroupBox1);
  pbInputBrowse = MakeButton("pbInputBrowse", tr("Browse..."), GroupBox1);
  ebSiteCol = MakeEdit("ebSiteCol", GroupBox1);
  ebHistCol = MakeEdit("ebHistCol", GroupBox1);
  ebBehCol = MakeEdit("ebBehCol", GroupBox1);
  ebInLength = MakeEdit("ebInLength", GroupBox1);

  GroupBox2 = new QGroupBox(tr("Output File Information"), central);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  Label6 = MakeLabel("Label6", tr("Output File Name:"), GroupBox2);
  Label7 = MakeLabel("Label7", tr("ICD-O-2 Histology Start Column (4 characters):"), GroupBox2);
  Label8 = MakeLabel("Label8", tr("ICD-O-2 Behavior Column (1 character):"), GroupBox2);
  Label9 = MakeLabel("Label9", tr("Conversion Flags Start Column (4 characters):"), GroupBox2);
  Label10 = MakeLabel("Label10", tr("Length of Output Record:"), GroupBox2);
  ebOutputFile = MakeEdit("ebOutputFile", GroupBox2);
  pbOutputBrowse = MakeButton("pbOutputBrowse", tr("Browse..."), GroupBox2);
  ebICD2HistCol = MakeEdit("ebICD2HistCol", GroupBox2);
  ebICD2BehCol = MakeEdit("ebICD2BehCol", GroupBox2);
  ebFlagsCol = MakeEdit("ebFlagsCol", GroupBox2);
  ebOutLength = MakeEdit("ebOutLength", GroupBox2);

  GroupBox3 = new QGroupBox(tr("Report File Information"), central);
  GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
  Label11 = MakeLabel("Label11", tr("Report File Name:"), GroupBox3);
  ebReportFile = MakeEdit("ebReportFile", GroupBox3);
  pbReportBrowse = MakeButton("pbReportBrowse", tr("Browse..."), GroupBox3);

  pbRun = MakeButton("pbRun", tr("Run"), central);
  pbCancel = MakeButton("pbCancel", tr("Cancel"), central);

  // Sizes follow the font: the name boxes line up across the three groups,
  // and so do the number boxes of the first two.
  const int char_width = fontMetrics().averageCharWidth();
  for (QLabel* label : {Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10}) {
    label->setIndent(kLabelIndentChars * char_width);
  }
  int name_label_width = 0;
  for (QLabel* label : {Label1, Label6, Label11}) {
    name_label_width = std::max(name_label_width, label->sizeHint().width());
  }
  int number_label_width = 0;
  for (QLabel* label : {Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10}) {
    number_label_width = std::max(number_label_width, label->sizeHint().width());
  }
  for (QLabel* label : {Label1, Label6, Label11}) label->setMinimumWidth(name_label_width);
  for (QLabel* label : {Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10}) {
    label->setMinimumWidth(number_label_width);
  }
  for (QLineEdit* box : {ebInputFile, ebOutputFile, ebReportFile}) {
    box->setMinimumWidth(kNameBoxChars * char_width);
  }
  for (QLineEdit* box : {ebSiteCol, ebHistCol, ebBehCol, ebInLength, ebICD2HistCol, ebICD2BehCol,
                         ebFlagsCol, ebOutLength}) {
    box->setFixedWidth(kNumberBoxChars * char_width);
  }

  LayOutGroup(GroupBox1, Label1, ebInputFile, pbInputBrowse,
              {{Label2, ebSiteCol}, {Label3, ebHistCol}, {Label4, ebBehCol}, {Label5, ebInLength}});
  LayOutGroup(GroupBox2, Label6, ebOutputFile, pbOutputBrowse,
              {{Label7, ebICD2HistCol},
               {Label8, ebICD2BehCol},
               {Label9, ebFlagsCol},
               {Label10, ebOutLength}});
  LayOutGroup(GroupBox3, Label11, ebReportFile, pbReportBrowse, {});
  Label1->setBuddy(ebInputFile);
  Label6->setBuddy(ebOutputFile);
  Label11->setBuddy(ebReportFile);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(2);
  buttons->addWidget(pbRun);
  buttons->addStretch(1);
  buttons->addWidget(pbCancel);
  buttons->addStretch(2);

  // Components keep their places when the window grows: the column takes its
  // natural size in the top left corner.
  auto* column = new QVBoxLayout;
  column->addWidget(GroupBox1);
  column->addWidget(GroupBox2);
  column->addWidget(GroupBox3);
  column->addLayout(buttons);
  column->addStretch(1);
  auto* outer = new QHBoxLayout(central);
  outer->addLayout(column);
  outer->addStretch(1);

  connect(pbInputBrowse, &QPushButton::clicked, this, &TfrmConvert::pbInputBrowseClick);
  connect(pbOutputBrowse, &QPushButton::clicked, this, &TfrmConvert::pbOutputBrowseClick);
  connect(pbReportBrowse, &QPushButton::clicked, this, &TfrmConvert::pbReportBrowseClick);
  connect(pbRun, &QPushButton::clicked, this, &TfrmConvert::pbRunClick);
  connect(pbCancel, &QPushButton::clicked, this, &TfrmConvert::pbCancelClick);
}

void TfrmConvert::createActions() {
  menuBar()->setObjectName(QStringLiteral("MainMenu"));
  File1 = menuBar()->addMenu(tr("&File"));
  File1->setObjectName(QStringLiteral("File1"));

  auto add = [this](const char* name, const QString& text, const QKeySequence& keys,
                    void (TfrmConvert::*handler)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(keys);
    connect(action, &QAction::triggered, this, handler);
    File1->addAction(action);
    return action;
  };
  Clear = add("Clear", tr("&Clear"), QKeySequence::New, &TfrmConvert::ClearClick);
  Open = add("Open", tr("&Open..."), QKeySequence::Open, &TfrmConvert::OpenClick);
  Save = add("Save", tr("&Save"), QKeySequence::Save, &TfrmConvert::SaveClick);
  SaveAs = add("SaveAs", tr("Save &As..."), QKeySequence::SaveAs, &TfrmConvert::SaveAsClick);
  File1->addSeparator();
  Exit = add("Exit", tr("E&xit"), QKeySequence::Quit, &TfrmConvert::ExitClick);
}

void TfrmConvert::setTabOrders() {
  // Group by group, and inside each group in the order of its boxes.
  QWidget* const chain[] = {ebInputFile,   pbInputBrowse,  ebSiteCol,    ebHistCol,
                            ebBehCol,      ebInLength,     ebOutputFile, pbOutputBrowse,
                            ebICD2HistCol, ebICD2BehCol,   ebFlagsCol,   ebOutLength,
                            ebReportFile,  pbReportBrowse, pbRun,        pbCancel};
  for (size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void TfrmConvert::centreOnScreen() {
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(shown_on->availableGeometry().center());
  move(frame.topLeft());
}

QLineEdit* TfrmConvert::Box(TEntry entry) const {
  switch (entry) {
    case TEntry::kInputFile:
      return ebInputFile;
    case TEntry::kOutputFile:
      return ebOutputFile;
    case TEntry::kReportFile:
      return ebReportFile;
    case TEntry::kSiteCol:
      return ebSiteCol;
    case TEntry::kHistCol:
      return ebHistCol;
    case TEntry::kBehCol:
      return ebBehCol;
    case TEntry::kInLength:
      return ebInLength;
    case TEntry::kICD2HistCol:
      return ebICD2HistCol;
    case TEntry::kICD2BehCol:
      return ebICD2BehCol;
    case TEntry::kFlagsCol:
      return ebFlagsCol;
    case TEntry::kOutLength:
      return ebOutLength;
  }
  return ebInputFile;  // not reached: every entry is listed
}

std::string TfrmConvert::GetText(TEntry entry) const {
  const QByteArray text = Box(entry)->text().toLocal8Bit();
  return std::string(text.constData(), static_cast<size_t>(text.size()));
}

void TfrmConvert::SetText(TEntry entry, const std::string& text) {
  Box(entry)->setText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void TfrmConvert::FormDestroy() { logic_->FormDestroy(); }

void TfrmConvert::MySaveAs() {
  RunReportingErrors(*ui_, [this] { logic_->MySaveAs(); });
}

void TfrmConvert::WriteSettings() {
  RunReportingErrors(*ui_, [this] { logic_->WriteSettings(); });
}

void TfrmConvert::OpenSettingsFile(const std::string& file_name) {
  RunReportingErrors(*ui_, [this, &file_name] { logic_->OpenSettingsFile(file_name); });
}

void TfrmConvert::pbInputBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbInputBrowseClick(); });
}

void TfrmConvert::pbOutputBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbOutputBrowseClick(); });
}

void TfrmConvert::pbReportBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbReportBrowseClick(); });
}

void TfrmConvert::pbRunClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbRunClick(); });
}

void TfrmConvert::pbCancelClick() {
  RunReportingErrors(*ui_, [this] {
    FormDestroy();
    close();
  });
}

void TfrmConvert::ExitClick() {
  RunReportingErrors(*ui_, [this] {
    FormDestroy();
    close();
  });
}

void TfrmConvert::ClearClick() {
  RunReportingErrors(*ui_, [this] { logic_->ClearClick(); });
}

void TfrmConvert::OpenClick() {
  RunReportingErrors(*ui_, [this] { logic_->OpenClick(); });
}

void TfrmConvert::SaveClick() {
  RunReportingErrors(*ui_, [this] { logic_->SaveClick(); });
}

void TfrmConvert::SaveAsClick() {
  RunReportingErrors(*ui_, [this] { logic_->SaveAsClick(); });
}
