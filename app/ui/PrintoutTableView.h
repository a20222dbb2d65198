#pragma once

#include <QTableView>

class QMimeData;

namespace vc {

// A table that says in its middle, while it has no rows, how rows get into it, instead of
// showing a blank box.
class PlaceholderTableView : public QTableView {
    Q_OBJECT
public:
    explicit PlaceholderTableView(QWidget* parent = nullptr);

    void setPlaceholderText(const QString& text);
    QString placeholderText() const { return m_placeholderText; }
    // Whether the table shows the text now: it has one and no rows.
    bool showsPlaceholder() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_placeholderText;
};

// The table of a printout list: the library's keyboard shortcuts, and drops of files from
// outside the table.
class PrintoutTableView : public PlaceholderTableView {
    Q_OBJECT
public:
    explicit PrintoutTableView(QWidget* parent = nullptr);

    // Decides whether a drop is taken; set by the owning view controller.
    std::function<bool(const QMimeData*, QObject* source)> validateDrop;
    std::function<bool(const QMimeData*)> acceptDrop;

Q_SIGNALS:
    void quickLookRequested(Qt::KeyboardModifiers modifiers);
    void removeRequested();
    void openRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void answerDrag(QDragMoveEvent* event);
};

} // namespace vc
