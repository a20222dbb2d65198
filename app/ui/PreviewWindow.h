#pragma once

#include "app/library/PDFFile.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QPdfView;

namespace vc {

// The quick look at printouts: one page view of the current PDF, with the name in the title.
// Left and right step through the items; every other key goes to the table it belongs to (so the
// arrows there move the selection, and the preview follows it).
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* keyTarget, QWidget* parent = nullptr);

    void setItems(const QList<PDFFilePtr>& items, int current = 0);
    QList<PDFFilePtr> items() const { return m_items; }
    int currentIndex() const { return m_current; }
    QPdfDocument* document() const { return m_document; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showCurrent();

    QWidget* m_keyTarget;
    QPdfDocument* m_document;
    QPdfView* m_view;
    QLabel* m_empty;
    QList<PDFFilePtr> m_items;
    int m_current = 0;
};

} // namespace vc
