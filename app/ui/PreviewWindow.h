#pragma once

#include "app/library/PDFFile.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QPdfView;

namespace vc {

// The quick look at printouts: the pages of the current PDF one below the other, the name in the
// title and "Page n of m" below. Left and right step through the items; PageUp and PageDown go a
// page up or down (a screen while a page is zoomed larger than the window), Home and End to the
// first and last page, Ctrl++ and Ctrl+- zoom in steps, Ctrl+0 fits the page in the window again.
// Every other key goes to the table it belongs to (so the arrows there move the selection, and
// the preview follows it).
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // The zoom steps, as factors of the page's actual size.
    static constexpr qreal kMinimumZoom = 0.25;
    static constexpr qreal kMaximumZoom = 4.0;

    explicit PreviewWindow(QWidget* keyTarget, QWidget* parent = nullptr);

    void setItems(const QList<PDFFilePtr>& items, int current = 0);
    QList<PDFFilePtr> items() const { return m_items; }
    int currentIndex() const { return m_current; }
    QPdfDocument* document() const { return m_document; }
    QPdfView* pageView() const { return m_view; }
    // "Page n of m" while a document shows.
    QLabel* pageLabel() const { return m_pageLabel; }
    // The page shown, from 0.
    int currentPage() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    using PageKey = void (PreviewWindow::*)();
    // What a key does to the pages; none for the keys that are not theirs.
    static PageKey pageKey(const QKeyEvent* event);

    void showCurrent();
    void showPageTop(int page);
    void pageDown();
    void pageUp();
    void showFirstPage();
    void showLastPage();
    void zoomIn();
    void zoomOut();
    void zoomBy(int direction);
    void fitInView();
    qreal fittingZoom() const;
    bool pageFitsInView() const;
    bool hasPages() const;
    void followScrolling();
    void updatePageLabel();

    QWidget* m_keyTarget;
    QPdfDocument* m_document;
    QPdfView* m_view;
    QLabel* m_empty;
    QLabel* m_pageLabel;
    QList<PDFFilePtr> m_items;
    int m_current = 0;
};

} // namespace vc
