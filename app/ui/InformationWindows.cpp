#include "app/ui/InformationWindows.h"

#include <QAction>
#include <QFile>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

// The texts live in a static library: nothing would pull them in otherwise.
static void initTextResources()
{
    Q_INIT_RESOURCE(vellumcast_texts);
}

namespace vc {

void closeOnStandardKeys(QWidget* window)
{
    auto* close = new QAction(window);
    close->setShortcuts({QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)});
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
}

TextWindowController::TextWindowController(const QString& title, const QString& resource, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    initTextResources();
    setWindowTitle(title);
    m_textView = new QTextBrowser(this);
    m_textView->setOpenExternalLinks(true);
    QFile file(resource);
    if (file.open(QIODevice::ReadOnly))
        m_textView->setHtml(QString::fromUtf8(file.readAll()));
    // From the beginning, whatever the text's length.
    m_textView->moveCursor(QTextCursor::Start);
    m_textView->ensureCursorVisible();
    m_textView->verticalScrollBar()->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textView);
    resize(560, 520);
    closeOnStandardKeys(this);
}

void TextWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

HelpWindowController::HelpWindowController(const QString& resource, QWidget* parent)
    : TextWindowController(tr("Vellumcast Help"), resource, parent)
{
}

LicenseAgreementWindowController::LicenseAgreementWindowController(const QString& resource, QWidget* parent)
    : TextWindowController(tr("License Agreement"), resource, parent)
{
    textView()->setReadOnly(true);
    textView()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                        | Qt::LinksAccessibleByMouse);
}

} // namespace vc
