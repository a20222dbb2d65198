#include "app/ui/PreviewWindow.h"

#include "support/ForeignText.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

namespace vc {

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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    layout->addWidget(m_empty);
    m_empty->hide();
    resize(560, 720);
}

void PreviewWindow::setItems(const QList<PDFFilePtr>& items, int current)
{
    m_items = items;
    m_current = items.isEmpty() ? 0 : qBound(0, current, int(items.size()) - 1);
    showCurrent();
}

void PreviewWindow::showCurrent()
{
    if (m_items.isEmpty()) {
        m_document->close();
        setWindowTitle(tr("Quick Look"));
        m_view->hide();
        m_empty->setText(tr("No printout selected"));
        m_empty->show();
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
    } else {
        m_view->hide();
        m_empty->setText(tr("“%1” cannot be shown.").arg(text::isolated(item->fileName())));
        m_empty->show();
    }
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
    if (m_keyTarget) {
        QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), event->text(),
                            event->isAutoRepeat(), ushort(event->count()));
        QCoreApplication::sendEvent(m_keyTarget, &forwarded);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vc
