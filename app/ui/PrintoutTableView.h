#pragma once

#include <QTableView>

class QMimeData;

namespace vc {

// The table of a printout list: the library's keyboard shortcuts, and drops of files from
// outside the table.
class PrintoutTableView : public QTableView {
    Q_OBJECT
public:
    explicit PrintoutTableView(QWidget* parent = nullptr);

    // Shown in the middle of the table while it has no rows.
    void setPlaceholderText(const QString& text);

    // Decides whether a drop is taken; set by the owning view controller.
    std::function<bool(const QMimeData*, QObject* source)> validateDrop;
    std::function<bool(const QMimeData*)> acceptDrop;

Q_SIGNALS:
    void quickLookRequested(Qt::KeyboardModifiers modifiers);
    void removeRequested();
    void openRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void answerDrag(QDragMoveEvent* event);

    QString m_placeholderText;
};

} // namespace vc
