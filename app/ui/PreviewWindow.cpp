#include "app/ui/PreviewWindow.h"

#include "support/text/ForeignText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <iterator>
#include <optional>

namespace vc {

namespace {

// From a quarter of the page's actual size to four times it.
constexpr qreal kZoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};
static_assert(kZoomSteps[0] == PreviewWindow::kMinimumZoom);
static_assert(kZoomSteps[std::size(kZoomSteps) - 1] == PreviewWindow::kMaximumZoom);

// The next step beyond the zoom shown, in the direction asked; none at the limit.
std::optional<qreal> nextZoomStep(qreal shown, int direction)
{
    constexpr qreal kSame = 1.001; // a fitted page shown at 0.999 is not zoomed in by going to 1.0
    if (direction > 0) {
        for (qreal step : kZoomSteps) {
            if (step > shown * kSame)
                return step;
        }
    } else {
        for (auto step = std::rbegin(kZoomSteps); step != std::rend(kZoomSteps); ++step) {
            if (*step < shown / kSame)
                return *step;
        }
    }
    return std::nullopt;
}

// Where the middle of the view is along a scroll bar, as a share of the document's length.
qreal middleOf(const QScrollBar* bar)
{
    const int length = bar->maximum() + bar->pageStep();
    return length > 0 ? (bar->value() + bar->pageStep() / 2.0) / length : 0.5;
}

void putMiddle(QScrollBar* bar, qreal middle)
{
    bar->setValue(qRound(middle * (bar->maximum() + bar->pageStep()) - bar->pageStep() / 2.0));
}

} // namespace

PreviewWindow::PreviewWindow(QWidget* keyTarget, QWidget* parent)
    : QWidget(parent, Qt::Window), m_keyTarget(keyTarget)
{
    m_document = new QPdfDocument(this);
    m_view = new QPdfView(this);
    m_view->setDocument(m_document);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
    // The page view would take the focus and scroll with the arrows; Left and Right step
    // through the printouts, and the rest goes to the table, so the keys stay with the window.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->viewport()->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    m_empty = new QLabel(this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::PlainText);
    m_pageLabel = new QLabel(this);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_pageLabel->setTextFormat(Qt::PlainText);
    m_pageLabel->setContentsMargins(6, 3, 6, 3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_empty, 1);
    layout->addWidget(m_pageLabel);
    m_empty->hide();
    m_pageLabel->hide();
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &PreviewWindow::updatePageLabel);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &PreviewWindow::followScrolling);
    connect(m_view->verticalScrollBar(), &QScrollBar::rangeChanged, this, &PreviewWindow::followScrolling);
    resize(560, 720);
}

void PreviewWindow::setItems(const QList<PDFFilePtr>& items, int current)
{
    m_items = items;
    // An index outside the list is clamped: with three items, 7 becomes 2 and -1 becomes 0. The
    // empty list is kept away from qBound, whose upper limit would be -1 there, below the lower
    // one.
    m_current = items.isEmpty() ? 0 : qBound(0, current, int(items.size()) - 1);
    showCurrent();
}

int PreviewWindow::currentPage() const
{
    return m_view->pageNavigator()->currentPage();
}

void PreviewWindow::showCurrent()
{
    if (m_items.isEmpty()) {
        m_document->close();
        setWindowTitle(tr("Quick Look"));
        m_view->hide();
        m_empty->setText(tr("No printout selected"));
        m_empty->show();
        updatePageLabel();
        return;
    }
    const PDFFilePtr item = m_items.at(m_current);
    const QString title = m_items.size() > 1
        ? tr("%1 (%2 of %3)").arg(text::isolated(item->displayName()), QString::number(m_current + 1),
                                  QString::number(m_items.size()))
        : item->displayName();
    setWindowTitle(title);
    if (m_document->load(item->filePath()) == QPdfDocument::Error::None) {
        m_empty->hide();
        m_view->show();
        // Each printout opens on its first page, whole: the view kept the last one's zoom and
        // place, and the page count went on from its page.
        m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
        m_view->pageNavigator()->clear();
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->minimum());
    } else {
        m_view->hide();
        m_empty->setText(tr("“%1” cannot be shown.").arg(text::isolated(item->fileName())));
        m_empty->show();
    }
    updatePageLabel();
}

bool PreviewWindow::hasPages() const
{
    return m_document->status() == QPdfDocument::Status::Ready && m_document->pageCount() > 0;
}

void PreviewWindow::updatePageLabel()
{
    if (!hasPages()) {
        m_pageLabel->hide();
        return;
    }
    m_pageLabel->setText(
        tr("Page %1 of %2").arg(QString::number(currentPage() + 1), QString::number(m_document->pageCount())));
    m_pageLabel->show();
}

void PreviewWindow::followScrolling()
{
    // The view counts the page that crosses a line 40% down from its top. Scrolled to the end,
    // a last page shorter than that is all in sight and still never counted, so "Page n of n"
    // never showed; there it is the last one. (The navigator's own scroll to that page's top
    // stops at the end where the view already is.)
    const QScrollBar* bar = m_view->verticalScrollBar();
    if (!hasPages() || bar->maximum() <= bar->minimum() || bar->value() < bar->maximum())
        return;
    QPdfPageNavigator* navigator = m_view->pageNavigator();
    const int last = m_document->pageCount() - 1;
    if (navigator->currentPage() != last)
        navigator->update(last, navigator->currentLocation(), navigator->currentZoom());
}

void PreviewWindow::showPageTop(int page)
{
    page = qBound(0, page, m_document->pageCount() - 1);
    QPdfPageNavigator* navigator = m_view->pageNavigator();
    QScrollBar* bar = m_view->verticalScrollBar();
    // The view scrolls to a page only when the navigator's page changes: to the top of the page
    // it already counts, it goes by way of a neighbour.
    if (navigator->currentPage() == page) {
        if (m_document->pageCount() == 1) {
            bar->setValue(bar->minimum());
            return;
        }
        navigator->jump(page > 0 ? page - 1 : page + 1, {}, 0);
    }
    navigator->jump(page, {}, 0);
    if (page == 0)
        bar->setValue(bar->minimum()); // and the margin above the first page
}

bool PreviewWindow::pageFitsInView() const
{
    return m_view->zoomMode() == QPdfView::ZoomMode::FitInView || m_view->zoomFactor() <= fittingZoom() * 1.001;
}

void PreviewWindow::pageDown()
{
    QScrollBar* bar = m_view->verticalScrollBar();
    // A page larger than the window is read a screen at a time.
    if (!pageFitsInView()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    }
    const int page = currentPage();
    if (page + 1 < m_document->pageCount())
        showPageTop(page + 1);
    else
        bar->setValue(bar->maximum());
}

void PreviewWindow::pageUp()
{
    QScrollBar* bar = m_view->verticalScrollBar();
    if (!pageFitsInView()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    }
    // The top of the page shown first, when it is above the view; from there the page before.
    const int page = currentPage();
    const int before = bar->value();
    showPageTop(page);
    if (bar->value() == before && page > 0)
        showPageTop(page - 1);
}

void PreviewWindow::showFirstPage()
{
    showPageTop(0);
}

void PreviewWindow::showLastPage()
{
    showPageTop(m_document->pageCount() - 1);
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
}

qreal PreviewWindow::fittingZoom() const
{
    // The view does not tell the factor it fits a page with. It sizes a page from its size in
    // points at the primary screen's resolution, and fits it into the view less the side margins
    // and the space between pages: the same reckoning, to zoom on from where the page is.
    const QSizeF points = m_document->pagePointSize(currentPage());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal resolution = screen ? screen->logicalDotsPerInch() / 72.0 : 1.0;
    if (points.isEmpty() || resolution <= 0)
        return 1.0;
    const QMargins margins = m_view->documentMargins();
    const QSize viewport = m_view->viewport()->size();
    const qreal width = (viewport.width() - margins.left() - margins.right()) / (points.width() * resolution);
    const qreal height = (viewport.height() - m_view->pageSpacing()) / (points.height() * resolution);
    return qMax(0.01, qMin(width, height));
}

void PreviewWindow::zoomBy(int direction)
{
    const qreal shown = m_view->zoomMode() == QPdfView::ZoomMode::Custom ? m_view->zoomFactor() : fittingZoom();
    const std::optional<qreal> next = nextZoomStep(shown, direction);
    if (!next)
        return;
    // Around the middle of the view, so that what the user looks at stays there.
    QScrollBar* vertical = m_view->verticalScrollBar();
    QScrollBar* horizontal = m_view->horizontalScrollBar();
    const qreal down = middleOf(vertical);
    const qreal across = middleOf(horizontal);
    m_view->setZoomFactor(*next);
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    putMiddle(vertical, down);
    putMiddle(horizontal, across);
}

void PreviewWindow::zoomIn()
{
    zoomBy(1);
}

void PreviewWindow::zoomOut()
{
    zoomBy(-1);
}

void PreviewWindow::fitInView()
{
    const int page = currentPage();
    m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
    showPageTop(page);
}

PreviewWindow::PageKey PreviewWindow::pageKey(const QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_PageUp: return &PreviewWindow::pageUp;
        case Qt::Key_PageDown: return &PreviewWindow::pageDown;
        case Qt::Key_Home: return &PreviewWindow::showFirstPage;
        case Qt::Key_End: return &PreviewWindow::showLastPage;
        }
    }
    // Plus needs Shift on many keyboards, and Ctrl+= is where Ctrl++ is without it.
    const bool control = (modifiers & ~Qt::ShiftModifier) == Qt::ControlModifier;
    if (event->matches(QKeySequence::ZoomIn) || (control && (key == Qt::Key_Plus || key == Qt::Key_Equal)))
        return &PreviewWindow::zoomIn;
    if (event->matches(QKeySequence::ZoomOut) || (control && key == Qt::Key_Minus))
        return &PreviewWindow::zoomOut;
    if (control && key == Qt::Key_0)
        return &PreviewWindow::fitInView;
    return nullptr;
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Left:
        if (m_current > 0) {
            --m_current;
            showCurrent();
        }
        return;
    case Qt::Key_Right:
        if (m_current + 1 < m_items.size()) {
            ++m_current;
            showCurrent();
        }
        return;
    default:
        break;
    }
    // The keys of the pages are the preview's own, also while it shows no document.
    if (const PageKey move = pageKey(event)) {
        if (hasPages())
            (this->*move)();
        return;
    }
    if (m_keyTarget) {
        QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), event->text(),
                            event->isAutoRepeat(), ushort(event->count()));
        QCoreApplication::sendEvent(m_keyTarget, &forwarded);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vc
