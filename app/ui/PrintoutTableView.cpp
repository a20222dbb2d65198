/*
 * Draws a hint over an empty table and turns keys and drags into requests for the owner. Key
 * presses become signals, unless a name is being edited, and what isn't recognised goes on to
 * QTableView. Drags and drops are decided by the two callbacks validateDrop and acceptDrop alone;
 * the base class handlers, and with them the model's own drop handling, are not called.
 */
#include "app/ui/PrintoutTableView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

namespace vc {

PlaceholderTableView::PlaceholderTableView(QWidget* parent) : QTableView(parent) {}

void PlaceholderTableView::setPlaceholderText(const QString& text)
{
    m_placeholderText = text;
    // The table paints on its viewport, so it is the viewport that has to be repainted.
    viewport()->update();
}

// A table without a model counts as empty too.
bool PlaceholderTableView::showsPlaceholder() const
{
    return !m_placeholderText.isEmpty() && (!model() || model()->rowCount() == 0);
}

void PlaceholderTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (!showsPlaceholder())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    // Keeps 24 pixels free on each side: a viewport of 400 by 200 leaves 352 by 152 for the
    // wrapped text.
    painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                     m_placeholderText);
}

PrintoutTableView::PrintoutTableView(QWidget* parent) : PlaceholderTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double click is left out of the edit triggers, which frees it for opening the printout.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // Tab leaves the list for the buttons, as everywhere else; the arrows move within it.
    setTabKeyNavigation(false);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setSortingEnabled(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
}

void PrintoutTableView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    if (state() != QAbstractItemView::EditingState) {
        if (key == Qt::Key_Space) {
            Q_EMIT quickLookRequested(modifiers);
            // Returning keeps the key from the base class, where Space would also change the
            // selection.
            return;
        }
        // Delete alone too, as in the file managers; never while a name is edited, where Delete
        // takes a character out of the name.
        const bool deleteAlone = key == Qt::Key_Delete && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier;
        // The keypad modifier is masked out, so the keypad's Delete counts as well, but
        // Shift+Delete doesn't match. The Ctrl forms only ask that Ctrl is among the modifiers.
        if (deleteAlone
            || ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && (modifiers & Qt::ControlModifier))) {
            Q_EMIT removeRequested();
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter)
            && (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier)) {
            Q_EMIT openRequested();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

// Enter and move: a drop is offered as a copy, or refused as a whole.
void PrintoutTableView::answerDrag(QDragMoveEvent* event)
{
    // Both callbacks may be unset, and calling an empty std::function throws.
    if (validateDrop && validateDrop(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PrintoutTableView::dragEnterEvent(QDragEnterEvent* event)
{
    answerDrag(event);
}

void PrintoutTableView::dragMoveEvent(QDragMoveEvent* event)
{
    answerDrag(event);
}

void PrintoutTableView::dropEvent(QDropEvent* event)
{
    // The order matters: acceptDrop takes the files in, so it runs only once validateDrop has
    // agreed to this very data.
    if (validateDrop && validateDrop(event->mimeData(), event->source()) && acceptDrop
        && acceptDrop(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace vc
