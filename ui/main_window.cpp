#include "main_window.h"

#include "anchors.h"
#include "fonts.h"
#include "message_boxes.h"
#include "report_page.h"
#include "tray_icon.h"
#include "visit_list_model.h"

#include "core/text.h"
#include "core/visit_log.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

namespace vantorel {
namespace {

// The window's inner area without the status bar, as it was laid out.
constexpr QSize CentralDesign{755, 442};

// Visitor data goes to the screen as plain text; only its line ends are
// made the screen's.
QString screenText(const QByteArray& text) {
    QString s = fromCp1251(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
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
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(view->font()).height() + 4);
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(false);
}

// Columns that cannot be narrowed below their least width.
void keepLeastWidths(QTableView* view, QList<int> least) {
    QHeaderView* header = view->horizontalHeader();
    QObject::connect(header, &QHeaderView::sectionResized, header,
                     [header, least](int column, int, int width) {
                         if (column < least.size() && width < least[column])
                             header->resizeSection(column, least[column]);
                     });
}

QPlainTextEdit* textView() {
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return view;
}

} // namespace

TForm1::TForm1(VisitLog& log, const PlaceLookup& lookup, QWidget* parent)
    : QMainWindow(parent), log_(log), lookup_(lookup), model_(new VisitListModel(log, this)) {
    setWindowTitle(QStringLiteral("Vantorel_lite"));
    setFont(sansFont(8));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* central = new QWidget(this);
    central->resize(CentralDesign);
    setCentralWidget(central);
    auto* anchors = new Anchors(central, CentralDesign);

    auto* Image1 = new QLabel(central);
    Image1->setPixmap(QPixmap(QStringLiteral(":/vantorel/banner.png")));
    Image1->setScaledContents(true);
    anchors->place(Image1, {-8, 0, 764, 33}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);

    MainInfo = new QTableView(central);
    MainInfo->setModel(model_);
    makeReportList(MainInfo);
    MainInfo->setColumnWidth(0, 60);
    MainInfo->setColumnWidth(1, 70);
    MainInfo->setColumnWidth(2, 110);
    keepLeastWidths(MainInfo, {30, 40, 50});
    anchors->place(MainInfo, {8, 54, 225, 379}, Qt::LeftEdge | Qt::TopEdge | Qt::BottomEdge);

    PageControl1 = new QTabWidget(central);
    PageControl1->setDocumentMode(true);
    PageControl1->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { border: 1px solid transparent; padding: 3px 8px; margin: 2px 1px; }"
        "QTabBar::tab:hover { border-color: #7a9cd3; background: #e8f0ff; }"
        "QTabBar::tab:selected { border-color: #7a9cd3; background: #d3e2fb; }"));
    anchors->place(PageControl1, {240, 56, 513, 384},
                   Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    buildPages();

    StatusPanel = plainLabel(nullptr);
    statusBar()->addWidget(StatusPanel, 1);
    statusBar()->setFixedHeight(19);
    statusBar()->setSizeGripEnabled(true);
    connect(&log_, &VisitLog::statusChanged, StatusPanel,
            [this](const QByteArray& text) { StatusPanel->setText(fromCp1251(text)); });
    StatusPanel->setText(fromCp1251(log_.status()));

    buildMenus();
    setTray(new SystemTray(PopupMenu2, this));

    connect(MainInfo->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm1::MainInfoChange);
    connect(&log_, &VisitLog::visitChanged, this, [this](int p) {
        if (p == selectedVisit())
            MainInfoChange();
    });
    connect(TraceView, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem*> picked = TraceView->selectedItems();
        if (!picked.isEmpty())
            Q_EMIT TraceViewChange(selectedVisit(), picked.first()->row());
    });

    resize(755, 461 + menuBar()->sizeHint().height());
    move(194, 106);
    MainInfoChange();
}

TForm1::~TForm1() = default;

void TForm1::buildPages() {
    const Qt::Edges all = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
    const auto reportLabel = [](ReportPage* page, int y) {
        QLabel* label = plainLabel(page);
        label->setFont(sansFont(10));
        label->move(40, y);
        return label;
    };

    TabSheet1 = new ReportPage(QStringLiteral(u"Общий отчет о клиенте"), {172, 8, 0, 0});
    TabSheet1->setPicture(QPixmap(QStringLiteral(":/vantorel/report.png")));
    TimeLbl = reportLabel(TabSheet1, 56);
    IpLbl = reportLabel(TabSheet1, 88);
    Addrlbl = reportLabel(TabSheet1, 120);
    Proxylbl = reportLabel(TabSheet1, 152);
    Tracelbl = reportLabel(TabSheet1, 184);
    Wholbl = reportLabel(TabSheet1, 216);
    Requestlbl = reportLabel(TabSheet1, 248);
    Requestlbl->setAutoFillBackground(true);

    TabSheet2 = new ReportPage(
        QStringLiteral(u"Информация о HTTP заголовках, переданных в запросе "), {84, 8, 357, 32});
    TabSheet2->setPicture(QPixmap(QStringLiteral(":/vantorel/headers.png")));
    Headlbl = reportLabel(TabSheet2, 56);
    UsrAgentlbl = reportLabel(TabSheet2, 72);
    for (QLabel* label : {Headlbl, UsrAgentlbl}) {
        label->setFont(sansFont(8));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    UsrAgentlbl->setStyleSheet(QStringLiteral("color: blue"));

    TabSheet3 = new ReportPage(QStringLiteral("Trace Route"), {165, 8, 201, 17});
    TraceView = new QTableWidget(0, 4);
    TraceView->setHorizontalHeaderLabels({QStringLiteral("Host"), QStringLiteral("IP"),
                                          QStringLiteral(u"Примечание"),
                                          QStringLiteral(u"Местоположение")});
    makeReportList(TraceView);
    TraceView->setColumnWidth(0, 40);
    TraceView->setColumnWidth(3, 135);
    TabSheet3->place(TraceView, {24, 264, 460, 65}, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);

    TabSheet4 = new ReportPage(QStringLiteral(u"Переменные окружения"), {156, 8, 0, 0});
    ProxyTxt = textView();
    TabSheet4->place(ProxyTxt, {24, 24, 457, 305}, all);

    TabSheet5 = new ReportPage(QStringLiteral(u"Who Is сервис"), {204, 8, 0, 0});
    WhoisTxt = textView();
    TabSheet5->place(WhoisTxt, {24, 24, 457, 305}, all);

    PageControl1->addTab(TabSheet1, QStringLiteral(u"Отчет"));
    PageControl1->addTab(TabSheet2, QStringLiteral(u"HTTP заголовки"));
    PageControl1->addTab(TabSheet3, QStringLiteral(u"Путь - Trace Route"));
    PageControl1->addTab(TabSheet4, QStringLiteral(u"Проски сервер"));
    PageControl1->addTab(TabSheet5, QStringLiteral(u"Доп. информация"));
    PageControl1->setCurrentIndex(0);
}

void TForm1::visitsLoaded() {
    model_->reload();
}

int TForm1::selectedVisit() const {
    const QModelIndexList rows = MainInfo->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TForm1::MainInfoChange() {
    const VisitReport report =
        vantorel::MainInfoChange(log_.tables(), selectedVisit(), lookup_, map_);
    showReport(report);
    // A failure is said once: rebuilds while its box is open stay silent.
    if (!report.failure.isEmpty() && !errorBoxOpen_) {
        errorBoxOpen_ = true;
        showFailure(this, report.failure);
        errorBoxOpen_ = false;
    }
}

void TForm1::showReport(const VisitReport& report) {
    const std::pair<QLabel*, const QByteArray*> labels[] = {
        {TimeLbl, &report.TimeLbl},         {IpLbl, &report.IpLbl},
        {Addrlbl, &report.Addrlbl},         {Proxylbl, &report.Proxylbl},
        {Tracelbl, &report.Tracelbl},       {Wholbl, &report.Wholbl},
        {Requestlbl, &report.Requestlbl},   {Headlbl, &report.Headlbl},
        {UsrAgentlbl, &report.UsrAgentlbl},
    };
    for (const auto& [label, text] : labels) {
        label->setText(screenText(*text));
        label->adjustSize();
    }
    Proxylbl->resize(484, Proxylbl->height());

    // The headers take the window's width less 300, the browser line sits
    // right below them. (Placed at the headers' height less 30 from the top
    // of the page, it would cover the headers it belongs to.)
    const int width = qMax(1, frameGeometry().width() - 300);
    Headlbl->setGeometry(40, 56, width, Headlbl->heightForWidth(width));
    UsrAgentlbl->setGeometry(40, Headlbl->geometry().bottom() + 4, width,
                             UsrAgentlbl->heightForWidth(width));

    TraceView->setRowCount(0);
    for (const auto& row : report.TraceView) {
        const int r = TraceView->rowCount();
        TraceView->insertRow(r);
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(screenText(row[std::size_t(c)]));
            if (c > 0)
                item->setTextAlignment(Qt::AlignCenter);
            TraceView->setItem(r, c, item);
        }
    }
    TraceView->resizeColumnToContents(1);
    TraceView->resizeColumnToContents(2);

    QStringList whois;
    for (const QByteArray& line : report.WhoisTxt)
        whois.append(screenText(line.endsWith('\r') ? line.chopped(1) : line));
    WhoisTxt->setPlainText(whois.join(u'\n'));
    QStringList environment;
    for (const QByteArray& line : report.ProxyTxt)
        environment.append(screenText(line));
    ProxyTxt->setPlainText(environment.join(u'\n'));
}

} // namespace vantorel
