/*
 * Builds the main window in code and keeps the report pages in step with the visit selected in the
 * list. A new selection, a change to the selected visit or a switched log leads to
 * MainInfoChange(), which builds a VisitReport from the shown tables and passes it to
 * showReport(). Those tables belong to the live log, or to archive_ while an archive is open. The
 * selected row is used as the visit's index in them, so the list model and archive_ have to be
 * switched together.
 */
#include "main_window.h"

#include "anchors.h"
#include "fonts.h"
#include "message_boxes.h"
#include "report_page.h"
#include "tray_icon.h"
#include "visit_list_model.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "report/route_map.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include <tuple>

namespace vantorel {
namespace {

// The window's inner area without the status bar at the size its controls'
// places refer to.
constexpr QSize CentralDesign{755, 442};

// Visitor data goes to the screen as plain text; only its line ends are
// made the screen's.
QString screenText(const QByteArray& text) {
    // Text is stored in code page 1251. The pairs are replaced before single carriage returns; the
    // other way round, each "\r\n" would become two line breaks.
    QString s = fromCp1251(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

QLabel* plainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // A QLabel otherwise guesses the format, and markup sent by a visitor could be drawn as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// A list in report style: grid, whole rows, read-only, inert headers.
void makeReportList(QTableView* view) {
    view->setShowGrid(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is taken from the view's font at this moment; a font set later does not
    // change it.
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(view->font()).height() + 4);
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(false);
}

// Columns that cannot be narrowed below their least width.
void keepLeastWidths(QTableView* view, QList<int> least) {
    QHeaderView* header = view->horizontalHeader();
    // Resizing inside the handler emits sectionResized again, but then the width equals the least
    // one and the recursion stops. With {30, 40, 50}, dragging column 1 to 25 puts it back to 40.
    // Columns beyond the list have no limit.
    QObject::connect(header, &QHeaderView::sectionResized, header,
                     [header, least](int column, int, int width) {
                         if (column < least.size() && width < least[column])
                             header->resizeSection(column, least[column]);
                     });
}

QPlainTextEdit* textView(const char* name) {
    auto* view = new QPlainTextEdit;
    view->setObjectName(QLatin1String(name));
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With the bar permanently there, the width at which lines wrap does not depend on the length
    // of the text.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return view;
}

} // namespace

TForm1::TForm1(VisitLog& log, Intake& intake, const PlaceLookup& lookup, QWidget* parent)
    : QMainWindow(parent), log_(log), intake_(intake), lookup_(lookup),
      model_(new VisitListModel(log, this)) {
    setWindowTitle(QStringLiteral("Vantorel_lite"));
    setFont(sansFont(8));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* central = new QWidget(this);
    // The size is set before any child is placed: Anchors reads the parent's current size, and at
    // the design size each child lands exactly on its designed rectangle. Later resizes go through
    // its event filter.
    central->resize(CentralDesign);
    setCentralWidget(central);
    auto* anchors = new Anchors(central, CentralDesign);

    auto* Image1 = new QLabel(central); // the banner
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/vantorel/banner.png")));
    Image1->setScaledContents(true);
    anchors->place(Image1, {-8, 0, 764, 33}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);

    MainInfo_ = new QTableView(central);
    MainInfo_->setObjectName(QStringLiteral("MainInfo"));
    MainInfo_->setModel(model_);
    makeReportList(MainInfo_);
    MainInfo_->setColumnWidth(0, 60);
    MainInfo_->setColumnWidth(1, 70);
    MainInfo_->setColumnWidth(2, 110);
    keepLeastWidths(MainInfo_, {30, 40, 50});
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { fitAddressColumn(first, last); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                fitAddressColumn(from.row(), to.row());
            });
    // An empty list gives the range 0 to -1, for which the loop in fitAddressColumn() does
    // nothing.
    connect(model_, &QAbstractItemModel::modelReset, this,
            [this] { fitAddressColumn(0, model_->rowCount() - 1); });
    anchors->place(MainInfo_, {8, 54, 225, 379}, Qt::LeftEdge | Qt::TopEdge | Qt::BottomEdge);

    PageControl1_ = new QTabWidget(central);
    PageControl1_->setObjectName(QStringLiteral("PageControl1"));
    PageControl1_->setDocumentMode(true);
    PageControl1_->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { border: 1px solid transparent; padding: 3px 8px; margin: 2px 1px; }"
        "QTabBar::tab:hover { border-color: #7a9cd3; background: #e8f0ff; }"
        "QTabBar::tab:selected { border-color: #7a9cd3; background: #d3e2fb; }"));
    anchors->place(PageControl1_, {240, 56, 513, 384},
                   Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    buildPages();

    buildStatusBar();
    buildMenus();
    setTray(new SystemTray(PopupMenu2_, this));

    // This has to follow setModel(), which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(MainInfo_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm1::MainInfoChange);
    // The index is compared with the selected row, so changes to other visits do not rebuild the
    // report. With nothing selected the row is -1.
    connect(&log_, &VisitLog::visitChanged, this, [this](int p) {
        if (p == selectedVisit())
            MainInfoChange();
    });
    // A new log: the list was emptied, the report shows no visit.
    connect(&log_, &VisitLog::logSwitched, this, &TForm1::MainInfoChange);
    // The signal also comes when the selection is cleared; the list is then empty and nothing is
    // passed on.
    connect(TraceView_, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem*> picked = TraceView_->selectedItems();
        if (!picked.isEmpty())
            Q_EMIT TraceViewChange(selectedVisit(), picked.first()->row());
    });

    // 461 is the 442 of the central design plus the status bar's 19. The menu bar's height is
    // added so that the central area opens at about its design size.
    resize(755, 461 + menuBar()->sizeHint().height());
    move(194, 106);
    // Nothing is selected yet, so this fills the pages with the report for visit -1.
    MainInfoChange();
}

TForm1::~TForm1() = default;

void TForm1::buildStatusBar() {
    // Created without a parent; the status bar takes ownership when the label is added.
    statusPanel_ = plainLabel(nullptr, "statusPanel");
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->addWidget(statusPanel_, 1);
    backButton_ = new QPushButton(QStringLiteral(u"Вернуться к журналу"));
    backButton_->setObjectName(QStringLiteral("BackToLog"));
    // Visible while an archive is open: showArchive() shows it and showLiveLog() hides it again.
    backButton_->hide();
    statusBar()->addPermanentWidget(backButton_);
    connect(backButton_, &QPushButton::clicked, this, &TForm1::showLiveLog);
    statusBar()->setFixedHeight(19);
    statusBar()->setSizeGripEnabled(true);
    connect(&log_.status(), &StatusLine::changed, statusPanel_,
            [this](const QByteArray& text) { statusPanel_->setText(fromCp1251(text)); });
    // The signal reports later changes alone, so the text already there is copied once.
    statusPanel_->setText(fromCp1251(log_.status().text()));
}

void TForm1::buildPages() {
    const Qt::Edges all = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
    // Sets the position but no lasting size, since showReport() fits each label to its text.
    const auto reportLabel = [](ReportPage* page, const char* name, int y) {
        QLabel* label = plainLabel(page, name);
        label->setFont(sansFont(10));
        label->move(40, y);
        return label;
    };

    auto* TabSheet1 = new ReportPage(QStringLiteral(u"Общий отчет о клиенте"), {172, 8, 0, 0});
    TabSheet1->setPicture(QPixmap(QStringLiteral(":/vantorel/report.png")));
    TimeLbl_ = reportLabel(TabSheet1, "TimeLbl", 56);
    IpLbl_ = reportLabel(TabSheet1, "IpLbl", 88);
    Addrlbl_ = reportLabel(TabSheet1, "Addrlbl", 120);
    Proxylbl_ = reportLabel(TabSheet1, "Proxylbl", 152);
    Tracelbl_ = reportLabel(TabSheet1, "Tracelbl", 184);
    Wholbl_ = reportLabel(TabSheet1, "Wholbl", 216);
    Requestlbl_ = reportLabel(TabSheet1, "Requestlbl", 248);
    Requestlbl_->setAutoFillBackground(true);

    auto* TabSheet2 = new ReportPage(
        QStringLiteral(u"Информация о HTTP заголовках, переданных в запросе "), {84, 8, 357, 32});
    TabSheet2->setPicture(QPixmap(QStringLiteral(":/vantorel/headers.png")));
    Headlbl_ = reportLabel(TabSheet2, "Headlbl", 56);
    UsrAgentlbl_ = reportLabel(TabSheet2, "UsrAgentlbl", 72);
    // These two replace the helper's 10 point font with 8 points. Their word wrap matters to
    // showReport(), which asks for the height the text needs at a given width.
    for (QLabel* label : {Headlbl_, UsrAgentlbl_}) {
        label->setFont(sansFont(8));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    UsrAgentlbl_->setStyleSheet(QStringLiteral("color: blue"));

    TabSheet3_ = new ReportPage(QStringLiteral("Trace Route"), {165, 8, 201, 17});
    TraceView_ = new QTableWidget(0, 4);
    TraceView_->setObjectName(QStringLiteral("TraceView"));
    TraceView_->setHorizontalHeaderLabels({QStringLiteral("Host"), QStringLiteral("IP"),
                                           QStringLiteral(u"Примечание"),
                                           QStringLiteral(u"Местоположение")});
    makeReportList(TraceView_);
    // Columns 0 and 3 get their widths here; showReport() fits columns 1 and 2 to their contents
    // after each fill.
    TraceView_->setColumnWidth(0, 40);
    TraceView_->setColumnWidth(3, 135);
    TabSheet3_->place(TraceView_, {24, 264, 460, 65},
                      Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);

    auto* TabSheet4 = new ReportPage(QStringLiteral(u"Переменные окружения"), {156, 8, 0, 0});
    ProxyTxt_ = textView("ProxyTxt");
    TabSheet4->place(ProxyTxt_, {24, 24, 457, 305}, all);

    auto* TabSheet5 = new ReportPage(QStringLiteral(u"Who Is сервис"), {204, 8, 0, 0});
    WhoisTxt_ = textView("WhoisTxt");
    TabSheet5->place(WhoisTxt_, {24, 24, 457, 305}, all);

    const std::tuple<ReportPage*, const char*, QString> tabs[] = {
        {TabSheet1, "TabSheet1", QStringLiteral(u"Отчет")},
        {TabSheet2, "TabSheet2", QStringLiteral(u"HTTP заголовки")},
        {TabSheet3_, "TabSheet3", QStringLiteral(u"Путь - Trace Route")},
        // Kept word for word, its typo too: the operators' manuals and habits name the tab so.
        {TabSheet4, "TabSheet4", QStringLiteral(u"Проски сервер")},
        {TabSheet5, "TabSheet5", QStringLiteral(u"Доп. информация")},
    };
    for (const auto& [page, name, caption] : tabs) {
        page->setObjectName(QLatin1String(name));
        PageControl1_->addTab(page, caption);
    }
    PageControl1_->setCurrentIndex(0);
}

void TForm1::visitsLoaded() {
    model_->reload();
}

// The list allows a single selected row, so the first one is the whole selection; -1 stands for
// none.
int TForm1::selectedVisit() const {
    const QModelIndexList rows = MainInfo_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

const VisitTables& TForm1::shownTables() const {
    return archive_ ? archive_->tables() : log_.tables();
}

// Loads the folder into a VisitLog of its own and touches the window after that, so a refused
// archive leaves the present view as it was. The result tells whether the archive is now shown.
bool TForm1::showArchive(const QString& folder) {
    auto archive = std::make_unique<VisitLog>();
    archive->setLogFolder(folder);
    QByteArray failure;
    try {
        archive->LoadStores(LogStores::Load::ReadOnly);
    } catch (const Failure& f) {
        failure = f.text();
    }
    // Collects everything into one message: a failure "A" and a notice "B" become "A.\nB", while a
    // first notice gets no separator.
    for (const QByteArray& notice : archive->loadNotices())
        failure += (failure.isEmpty() ? "" : ".\n") + notice;
    // Both conditions are needed. An archive with a negative VisitIndex but no failure is still
    // opened, and one that loaded visits despite a failure is shown, with the message following at
    // the end.
    if (archive->tables().VisitIndex < 0 && !failure.isEmpty()) {
        showFailure(this, failure);
        return false;
    }
    // The model moves to the new log before the assignment below destroys an archive opened
    // earlier. Moving the pointer leaves the VisitLog at the same address.
    model_->show(*archive);
    archive_ = std::move(archive);
    setWindowTitle(QStringLiteral(u"Vantorel_lite — архив %1 (только чтение)")
                       .arg(QDir::toNativeSeparators(folder)));
    backButton_->show();
    // Called directly, because a model reset clears the selection without emitting
    // selectionChanged.
    MainInfoChange();
    if (!failure.isEmpty())
        showFailure(this, failure);
    return true;
}

void TForm1::showLiveLog() {
    // The model goes back to the live log before the archive it was showing is destroyed. After
    // the reset, shownTables() returns the live tables, which MainInfoChange() below relies on.
    model_->show(log_);
    archive_.reset();
    setWindowTitle(QStringLiteral("Vantorel_lite"));
    backButton_->hide();
    MainInfoChange();
}

void TForm1::MainInfoChange() {
    const int selected = selectedVisit();
    // Without a map the plain report is built from the same tables and selection.
    const VisitReport report = map_ ? buildMappedReport(shownTables(), selected, lookup_, *map_)
                                    : buildVisitReport(shownTables(), selected, lookup_);
    // Comes before the failure box, so the pages already show this visit behind it, and a rebuild
    // made while the box is open still updates them.
    showReport(report);
    // A failure is said once: rebuilds while its box is open stay silent.
    if (!report.failure.isEmpty() && !errorBoxOpen_) {
        errorBoxOpen_ = true;
        showFailure(this, report.failure);
        errorBoxOpen_ = false;
    }
}

// The address column grows to the widest address listed, so that an IPv6
// address is seen whole; it never narrows, so a width the operator chose stays.
void TForm1::fitAddressColumn(int first, int last) {
    const QFontMetrics metrics(MainInfo_->font());
    // The cell's text margins, as the item delegate draws them, and the grid line.
    const int margins = 2 * (MainInfo_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 1;
    int widest = MainInfo_->columnWidth(1);
    for (int row = first; row <= last; ++row) {
        const QString address = model_->index(row, 1).data().toString();
        // With a focus margin of 2 the allowance is 2 * (2 + 1) + 1 = 7, so an address 95 pixels
        // wide widens a column of 70 to 102.
        widest = qMax(widest, metrics.horizontalAdvance(address) + margins);
    }
    MainInfo_->setColumnWidth(1, widest);
}

// Replaces the contents of all pages at once, so nothing of the visit shown before remains.
void TForm1::showReport(const VisitReport& report) {
    // The pairs point into the report, which must therefore outlive this call.
    const std::pair<QLabel*, const QByteArray*> labels[] = {
        {TimeLbl_, &report.TimeLbl},         {IpLbl_, &report.IpLbl},
        {Addrlbl_, &report.Addrlbl},         {Proxylbl_, &report.Proxylbl},
        {Tracelbl_, &report.Tracelbl},       {Wholbl_, &report.Wholbl},
        {Requestlbl_, &report.Requestlbl},   {Headlbl_, &report.Headlbl},
        {UsrAgentlbl_, &report.UsrAgentlbl},
    };
    for (const auto& [label, text] : labels) {
        label->setText(screenText(*text));
        // No layout manages these labels, so each has to be resized by hand after its text
        // changes.
        label->adjustSize();
    }
    // Done after adjustSize(), which would otherwise shrink the width again; the fitted height is
    // kept.
    Proxylbl_->resize(484, Proxylbl_->height());

    // The headers take the window's width less 300, the browser line sits
    // right below them. (Placed at the headers' height less 30 from the top
    // of the page, it would cover the headers it belongs to.)
    const int width = qMax(1, frameGeometry().width() - 300);
    // The headers are placed first because the next label's position is derived from their bottom
    // edge. For a frame narrower than about 300 pixels the width stays at 1 and not below.
    Headlbl_->setGeometry(40, 56, width, Headlbl_->heightForWidth(width));
    // bottom() is the last row inside the label: headers at 56 and 40 high end at 95, and the
    // browser line starts at 99.
    UsrAgentlbl_->setGeometry(40, Headlbl_->geometry().bottom() + 4, width,
                              UsrAgentlbl_->heightForWidth(width));

    // Drops the old rows together with their items, which the table owns; the loop then fills it
    // from the start.
    TraceView_->setRowCount(0);
    for (const auto& row : report.TraceView) {
        const int r = TraceView_->rowCount();
        TraceView_->insertRow(r);
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(screenText(row[std::size_t(c)]));
            // The first column keeps the default alignment, the other three are centred.
            if (c > 0)
                item->setTextAlignment(Qt::AlignCenter);
            TraceView_->setItem(r, c, item);
        }
    }
    // Fitted after the rows are in, since the width depends on their text.
    TraceView_->resizeColumnToContents(1);
    TraceView_->resizeColumnToContents(2);

    QStringList whois;
    // A carriage return left at the end of a line is cut off first; screenText() would turn it
    // into a line break, and with the join below each such line would be followed by a blank one.
    for (const QByteArray& line : report.WhoisTxt)
        whois.append(screenText(line.endsWith('\r') ? line.chopped(1) : line));
    WhoisTxt_->setPlainText(whois.join(u'\n'));
    QStringList environment;
    for (const QByteArray& line : report.ProxyTxt)
        environment.append(screenText(line));
    ProxyTxt_->setPlainText(environment.join(u'\n'));
}

} // namespace vantorel
