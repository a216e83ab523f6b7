/*
 * Builds the conversion window and carries traffic both ways between Qt and TConvertFormLogic. A
 * click, menu choice, edit, timer tick or drop enters a short handler, which calls the logic
 * inside RunReportingErrors; the logic answers through the TFormControls methods, most of which
 * reach their widget by its position in control_widgets_. Construction order matters: the widgets
 * come first, then the table that points to them and the menu, and last the logic, which needs
 * them ready. Box and status texts cross between the two sides as std::string in the local 8-bit
 * encoding and are QString inside the widgets.
 */
#include "app/Convertform.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "app/ConvertApplication.h"
#include "app/QtUiPort.h"
#include "app/TopLevelError.h"

namespace {

// Sizes in multiples of the font's average character width, so that every
// text stays readable whatever font the desktop uses.
constexpr int kNameBoxChars = 48;
// With an average character 8 pixels wide, a number box is fixed at 56 pixels, a name box is at
// least 384 and a row label is indented by 24.
constexpr int kNumberBoxChars = 7;
constexpr int kLabelIndentChars = 3;

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

// The object name is more than decoration: GrabWindow.cc finds the boxes with findChild by these
// names, so renaming one here breaks that lookup.
QLineEdit* MakeEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  // The boxes take texts of any length; Qt would otherwise cut them, even a
  // text read from a settings file, at 32767 characters.
  edit->setMaxLength(std::numeric_limits<int>::max());
  // A file dropped on a box is dropped on the window, which takes its name.
  edit->setAcceptDrops(false);
  return edit;
}

// The length is passed along, so a zero byte inside the text does not end it early. GetText makes
// the opposite conversion; characters that the local encoding lacks do not survive the round trip.
QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// A label whose text may be longer than its room: the window keeps its
// size, and the whole text shows as the label's tool tip.
void SetLongText(QLabel* label, const std::string& text) {
  label->setText(FromLocal(text));
  label->setToolTip(label->text());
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
  // Giving the group to the constructor installs the column as the group's layout; the inner
  // layouts get their owner from addLayout.
  auto* column = new QVBoxLayout(group);
  auto* name_row = new QHBoxLayout;
  name_row->addWidget(name_label);
  // Stretch 1 gives the row's spare width to the name box, while the label and the button keep
  // their natural widths.
  name_row->addWidget(name_box, 1);
  name_row->addWidget(browse);
  column->addLayout(name_row);
  // The report group passes no rows and needs no grid.
  if (rows.size() == 0) return;
  auto* grid = new QGridLayout;
  int row = 0;
  for (const auto& [label, box] : rows) {
    // The buddy link ties the label to its box, so that accessibility tools can name the box by
    // its label.
    label->setBuddy(box);
    grid->addWidget(label, row, 0);
    grid->addWidget(box, row, 1, Qt::AlignLeft);
    ++row;
  }
  // Column 2 holds nothing. It takes the spare width, which keeps the number boxes next to their
  // labels instead of spreading the two columns over the group.
  grid->setColumnStretch(2, 1);
  column->addLayout(grid);
}

}  // namespace

// The initialiser of ui_ reads own_ui_, so own_ui_ must stay declared before ui_ in the header:
// members are initialised in declaration order, whatever the order written here. The cast of *this
// further down is made here because TFormControls is a private base, which std::make_unique could
// not convert to by itself.
TfrmConvert::TfrmConvert(TUiPort* ui, TRunConversion run, QWidget* parent,
                         std::function<double()> clock)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      own_ui_(ui == nullptr ? std::make_unique<TQtUiPort>(this) : nullptr),
      ui_(ui == nullptr ? own_ui_.get() : ui) {
  setObjectName(QStringLiteral("frmConvert"));
  setWindowTitle(QStringLiteral("ICD-O-3 to ICD-O-2 File Conversion"));
  setWindowIcon(ApplicationIcon());
  // Works together with MakeEdit, which turns drops off for the boxes: a drop over a box then
  // falls through to the window and reaches dropEvent.
  setAcceptDrops(true);
  createWidgets();
  listControls();
  createActions();
  setTabOrders();
  // The logic makes the current settings-file name and runs the start-up.
  logic_ = std::make_unique<TConvertFormLogic>(static_cast<TFormControls&>(*this), *ui_,
                                               std::move(run), nullptr, std::move(clock));
  // The size comes before the centring, because centreOnScreen works from the frame the window has
  // at that moment.
  resize(sizeHint());
  centreOnScreen();
}

// Defined here and not in the header, where TQtUiPort is only declared: std::unique_ptr needs the
// complete type to delete it. Members go in reverse order of declaration, so logic_ is destroyed
// first, while the timer, the port and the child widgets that it uses still exist.
TfrmConvert::~TfrmConvert() = default;

// Works in four steps: make the widgets, measure the labels, lay everything out, connect the
// signals. The measuring has to follow the making, since the widths come from the finished texts
// and the font.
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

  GroupBox4 = new QGroupBox(tr("Registry Formats and Review"), central);
  GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
  Label12 = MakeLabel("Label12", tr("File Format:"), GroupBox4);
  Label13 = MakeLabel("Label13", tr("Review List File Name:"), GroupBox4);
  Label14 = MakeLabel("Label14", tr("Summary File Name:"), GroupBox4);
  cbFileFormat = new QComboBox(GroupBox4);
  cbFileFormat->setObjectName(QStringLiteral("cbFileFormat"));
  // The entries go in table order, so the combo box index is also the index into kFormatChoices.
  // GetFormatIndex and SetFormatIndex pass it on unchanged and rely on that.
  for (const TFormatChoice& choice : TConvertFormLogic::kFormatChoices) {
    cbFileFormat->addItem(QString::fromUtf8(choice.text));
  }
  cbFileFormat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  lbFound = MakeLabel("lbFound", QString(), GroupBox4);
  // With the Ignored policy the layout disregards the width of the text, so a long one cannot
  // widen the window. The label could then shrink to nothing, which the minimum width prevents.
  lbFound->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Room for the longest of what it says ("found: fixed-length records").
  lbFound->setMinimumWidth(lbFound->fontMetrics().horizontalAdvance(
      QStringLiteral("found: fixed-length records")) + lbFound->fontMetrics().averageCharWidth());
  ebReviewFile = MakeEdit("ebReviewFile", GroupBox4);
  pbReviewBrowse = MakeButton("pbReviewBrowse", tr("Browse..."), GroupBox4);
  ebSummaryFile = MakeEdit("ebSummaryFile", GroupBox4);
  pbSummaryBrowse = MakeButton("pbSummaryBrowse", tr("Browse..."), GroupBox4);
  cbReplaceIcdo2 = new QCheckBox(tr("Replace existing ICD-O-2 codes"), GroupBox4);
  cbReplaceIcdo2->setObjectName(QStringLiteral("cbReplaceIcdo2"));
  Label12->setBuddy(cbFileFormat);
  Label13->setBuddy(ebReviewFile);
  Label14->setBuddy(ebSummaryFile);

  ProgressBar1 = new QProgressBar(central);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, kProgressFull);
  ProgressBar1->setValue(0);
  lbStatus = MakeLabel("lbStatus", QString(), central);
  lbStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  pbRun = MakeButton("pbRun", tr("Run"), central);
  pbCancel = MakeButton("pbCancel", tr("Cancel"), central);

  // Sizes follow the font: the name boxes line up across the three groups,
  // and so do the number boxes of the first two.
  const int char_width = fontMetrics().averageCharWidth();
  // The indent is set before the widths are measured below, because a label's sizeHint includes
  // it. Measured earlier, the common width would come out too small by the indent.
  for (QLabel* label : {Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10}) {
    label->setIndent(kLabelIndentChars * char_width);
  }
  int name_label_width = 0;
  for (QLabel* label : {Label1, Label6, Label11, Label12, Label13, Label14}) {
    name_label_width = std::max(name_label_width, label->sizeHint().width());
  }
  int number_label_width = 0;
  for (QLabel* label : {Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10}) {
    number_label_width = std::max(number_label_width, label->sizeHint().width());
  }
  // The name rows sit in separate layouts, which do not share column widths; a common minimum is
  // what lines them up. If the widest of these labels needs 130 pixels, the others get 130 too. A
  // new name label has to join both lists.
  for (QLabel* label : {Label1, Label6, Label11, Label12, Label13, Label14}) {
    label->setMinimumWidth(name_label_width);
  }
  for (QLabel* label : {Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10}) {
    label->setMinimumWidth(number_label_width);
  }
  for (QLineEdit* box : {ebInputFile, ebOutputFile, ebReportFile, ebReviewFile, ebSummaryFile}) {
    box->setMinimumWidth(kNameBoxChars * char_width);
  }
  // Fixed and not minimum widths: these boxes hold short numbers and should not grow with the
  // window.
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
  // LayOutGroup ties only the labels of the number rows to their boxes, so the labels of the name
  // rows are tied here.
  Label1->setBuddy(ebInputFile);
  Label6->setBuddy(ebOutputFile);
  Label11->setBuddy(ebReportFile);

  // The new group: the format row, the two name rows as in the groups above,
  // and the check box.
  auto* registry = new QGridLayout(GroupBox4);
  auto* format_row = new QHBoxLayout;
  format_row->addWidget(cbFileFormat);
  format_row->addWidget(lbFound, 1);
  registry->addWidget(Label12, 0, 0);
  // Spans columns 1 and 2, so the format list and the found text use the room above both the name
  // box and its Browse button.
  registry->addLayout(format_row, 0, 1, 1, 2);
  registry->addWidget(Label13, 1, 0);
  registry->addWidget(ebReviewFile, 1, 1);
  registry->addWidget(pbReviewBrowse, 1, 2);
  registry->addWidget(Label14, 2, 0);
  registry->addWidget(ebSummaryFile, 2, 1);
  registry->addWidget(pbSummaryBrowse, 2, 2);
  registry->addWidget(cbReplaceIcdo2, 3, 0, 1, 3);
  registry->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  // The stretches share the spare width 2:1:2. With 100 pixels to spare, 40 go to the left of Run,
  // 20 between the buttons and 40 to the right of Cancel.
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
  column->addWidget(GroupBox4);
  column->addWidget(ProgressBar1);
  column->addWidget(lbStatus);
  column->addLayout(buttons);
  column->addStretch(1);
  auto* outer = new QHBoxLayout(central);
  outer->addLayout(column);
  outer->addStretch(1);

  connect(pbInputBrowse, &QPushButton::clicked, this, &TfrmConvert::pbInputBrowseClick);
  connect(pbOutputBrowse, &QPushButton::clicked, this, &TfrmConvert::pbOutputBrowseClick);
  connect(pbReportBrowse, &QPushButton::clicked, this, &TfrmConvert::pbReportBrowseClick);
  connect(pbReviewBrowse, &QPushButton::clicked, this, &TfrmConvert::pbReviewBrowseClick);
  connect(pbSummaryBrowse, &QPushButton::clicked, this, &TfrmConvert::pbSummaryBrowseClick);
  // Only the user's own changes: the logic follows those it makes itself.
  connect(cbFileFormat, &QComboBox::activated, this, &TfrmConvert::cbFileFormatChange);
  // Qt sends textEdited and activated for user input but not when code sets the value, so SetText
  // and SetFormatIndex do not call back into the logic. For the same reason GrabWindow.cc has to
  // emit activated itself after it sets the index.
  connect(ebInputFile, &QLineEdit::textEdited, this, &TfrmConvert::ebInputFileChange);
  // The tick has no slot of its own, so the error wrapper that the other handlers have is put into
  // the connection.
  connect(&RunTimer, &QTimer::timeout, this, [this] {
    RunReportingErrors(*ui_, [this] { logic_->TimerTick(); });
  });
  connect(pbRun, &QPushButton::clicked, this, &TfrmConvert::pbRunClick);
  connect(pbCancel, &QPushButton::clicked, this, &TfrmConvert::pbCancelClick);
}

// Widget uses the enumerator's value as the index, so position is meaning here: 22 widgets fill
// places 0 to 21 and the menu's null is at 22. An entry left out would shift those after it, and a
// missing one at the end would be null, which SetEnabled takes for the File menu. Copies the
// pointers, so it must run after createWidgets.
void TfrmConvert::listControls() {
  // In the order of TFormControl; the File menu is no widget.
  control_widgets_ = {ebInputFile,    ebOutputFile,   ebReportFile,   ebSiteCol,
                      ebHistCol,      ebBehCol,       ebInLength,     ebICD2HistCol,
                      ebICD2BehCol,   ebFlagsCol,     ebOutLength,    ebReviewFile,
                      ebSummaryFile,  pbInputBrowse,  pbOutputBrowse, pbReportBrowse,
                      cbFileFormat,   pbReviewBrowse, pbSummaryBrowse, cbReplaceIcdo2,
                      pbRun,          pbCancel,       nullptr};
}

void TfrmConvert::createActions() {
  menuBar()->setObjectName(QStringLiteral("MainMenu"));
  File1 = menuBar()->addMenu(tr("&File"));
  File1->setObjectName(QStringLiteral("File1"));

  // Makes one menu item and connects it; the order of the calls below is the order in the menu. A
  // standard key that the platform does not define gives an empty sequence, and the item then has
  // no shortcut. The triggered signal carries a bool, which Qt drops for a handler without
  // parameters.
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
  QWidget* const chain[] = {ebInputFile,    pbInputBrowse,  ebSiteCol,      ebHistCol,
                            ebBehCol,       ebInLength,     ebOutputFile,   pbOutputBrowse,
                            ebICD2HistCol,  ebICD2BehCol,   ebFlagsCol,     ebOutLength,
                            ebReportFile,   pbReportBrowse, cbFileFormat,   ebReviewFile,
                            pbReviewBrowse, ebSummaryFile,  pbSummaryBrowse, cbReplaceIcdo2,
                            pbRun,          pbCancel};
  // Links neighbours from front to back, so the loop starts at 1 and 22 widgets need 21 links.
  // Both ends of a link must already be in the same window.
  for (size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
}

// Centres within the available area, which leaves out task bars and the like. For an area of 1920
// by 1040 at the origin and a frame of 800 by 600, the corner lands at 560, 220. Without a screen
// the placement is left to the window system.
void TfrmConvert::centreOnScreen() {
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(shown_on->availableGeometry().center());
  move(frame.topLeft());
}

// The index is not range-checked; the control must be one of the enumerators that listControls
// covers.
QWidget* TfrmConvert::Widget(TFormControl control) const {
  return control_widgets_[static_cast<size_t>(control)];
}

// A control that is not an edit box, the File menu's null included, gives an empty text:
// qobject_cast returns null for both.
std::string TfrmConvert::GetText(TFormControl box) const {
  const auto* edit = qobject_cast<const QLineEdit*>(Widget(box));
  if (edit == nullptr) return std::string();
  const QByteArray text = edit->text().toLocal8Bit();
  return std::string(text.constData(), static_cast<size_t>(text.size()));
}

// For a control that is not an edit box the call does nothing.
void TfrmConvert::SetText(TFormControl box, const std::string& text) {
  auto* edit = qobject_cast<QLineEdit*>(Widget(box));
  if (edit != nullptr) edit->setText(FromLocal(text));
}

// The result is -1 when no entry is selected.
int TfrmConvert::GetFormatIndex() const { return cbFileFormat->currentIndex(); }

void TfrmConvert::SetFormatIndex(int index) { cbFileFormat->setCurrentIndex(index); }

bool TfrmConvert::GetReplaceChecked() const { return cbReplaceIcdo2->isChecked(); }

void TfrmConvert::SetReplaceChecked(bool checked) { cbReplaceIcdo2->setChecked(checked); }

void TfrmConvert::SetEnabled(TFormControl control, bool enabled) {
  // A null widget stands for the File menu, which is handled below.
  if (QWidget* widget = Widget(control)) {
    widget->setEnabled(enabled);
    return;
  }
  // The items too, or their shortcuts would still work.
  File1->setEnabled(enabled);
  for (QAction* action : File1->actions()) action->setEnabled(enabled);
}

void TfrmConvert::SetFocus(TFormControl control) {
  // The File menu has no widget to focus, so the request is ignored for it.
  if (QWidget* widget = Widget(control)) widget->setFocus(Qt::OtherFocusReason);
}

void TfrmConvert::SetFoundText(const std::string& text) { SetLongText(lbFound, text); }

void TfrmConvert::SetProgress(int value) {
  // A range of 0 to 0 is Qt's bar that moves without a share.
  ProgressBar1->setRange(0, value == kProgressUnknown ? 0 : kProgressFull);
  // Qt ignores a value outside a normal range, so the new range must be set first and a negative
  // value is raised to 0. A value above kProgressFull would not move the bar.
  ProgressBar1->setValue(std::max(value, 0));
}

void TfrmConvert::SetStatusText(const std::string& text) { SetLongText(lbStatus, text); }

// The timer repeats until StopTimer; starting it while it runs restarts it with the new interval.
void TfrmConvert::StartTimer(int milliseconds) { RunTimer.start(milliseconds); }

void TfrmConvert::StopTimer() { RunTimer.stop(); }

// Reached by the window's close button and also by close() from Cancel and Exit, so FormClosing
// can follow a shut-down that the logic has already done. An error in it is reported, and the base
// class still gets the event.
void TfrmConvert::closeEvent(QCloseEvent* event) {
  RunReportingErrors(*ui_, [this] { logic_->FormClosing(); });
  QMainWindow::closeEvent(event);
}

void TfrmConvert::dragEnterEvent(QDragEnterEvent* event) {
  // Qt sends no drop event unless the drag was accepted here. The check is broad, since web links
  // are URLs too; dropEvent sorts those out.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmConvert::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  for (const QUrl& url : event->mimeData()->urls()) {
    // toLocalFile is empty for a URL that is not a local file, and such an entry is skipped. A
    // file dropped together with a web link gives a list of one name; the order of the rest is
    // kept, and the list can end up empty.
    const QByteArray name = url.toLocalFile().toLocal8Bit();
    if (!name.isEmpty()) files.emplace_back(name.constData(), static_cast<size_t>(name.size()));
  }
  RunReportingErrors(*ui_, [this, &files] { logic_->FilesDropped(files); });
  event->acceptProposedAction();
}

// Calls the logic without the error wrapper, so an exception reaches the caller.
void TfrmConvert::FormDestroy() { logic_->FormDestroy(); }

void TfrmConvert::MySaveAs() {
  RunReportingErrors(*ui_, [this] { logic_->MySaveAs(); });
}

void TfrmConvert::WriteSettings() {
  RunReportingErrors(*ui_, [this] { logic_->WriteSettings(); });
}

// A failure is reported to the user here; the caller gets no result that tells of it.
void TfrmConvert::OpenSettingsFile(const std::string& file_name) {
  RunReportingErrors(*ui_, [this, &file_name] { logic_->OpenSettingsFile(file_name); });
}

// A new handler needs the same wrapper as these: Qt does not support exceptions that leave a slot
// and pass through its event loop.
void TfrmConvert::pbInputBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbInputBrowseClick(); });
}

void TfrmConvert::pbOutputBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbOutputBrowseClick(); });
}

void TfrmConvert::pbReportBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbReportBrowseClick(); });
}

void TfrmConvert::pbReviewBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbReviewBrowseClick(); });
}

void TfrmConvert::pbSummaryBrowseClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbSummaryBrowseClick(); });
}

// Runs on activated, which Qt also sends when the user picks the entry that is already selected.
void TfrmConvert::cbFileFormatChange() {
  RunReportingErrors(*ui_, [this] { logic_->FormatChanged(); });
}

// Runs after each edit by the user, so a name typed by hand arrives here one keystroke at a time.
void TfrmConvert::ebInputFileChange() {
  RunReportingErrors(*ui_, [this] { logic_->InputFileChanged(); });
}

// The click returns while the conversion is still going on its own thread; from then on the window
// follows it through the ticks of RunTimer.
void TfrmConvert::pbRunClick() {
  RunReportingErrors(*ui_, [this] { logic_->pbRunClick(); });
}

void TfrmConvert::pbCancelClick() {
  RunReportingErrors(*ui_, [this] {
    // The logic decides whether the window goes: true closes it, false leaves it open, as after a
    // Cancel that stops a run. An exception skips close(), so the window then stays open as well.
    if (logic_->pbCancelClick()) close();
  });
}

void TfrmConvert::ExitClick() {
  RunReportingErrors(*ui_, [this] {
    if (logic_->ExitClick()) close();
  });
}

// Like the other File handlers, reached by menu or shortcut; SetEnabled cuts off both ways when it
// disables the items.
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
