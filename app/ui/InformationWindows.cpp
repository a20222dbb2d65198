/*
 * Builds the program's small secondary windows: two that show an HTML text from the resources, and
 * one with the program's icon, name and version. The text windows share a base constructor that
 * registers the resources, loads the text and scrolls to its top; the subclasses pass it a title
 * and a resource path. Each window gets its closing keys at construction. Showing one goes through
 * bringForward(), which serves a new window as well as one closed earlier.
 */
#include "app/ui/InformationWindows.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

// The texts live in a static library: nothing would pull them in otherwise.
static void initTextResources()
{
    // The macro has to be expanded outside any namespace, which is why this function stands above
    // vc.
    Q_INIT_RESOURCE(vellumcast_texts);
}

namespace vc {

void closeOnStandardKeys(QWidget* window)
{
    auto* close = new QAction(window);
    close->setShortcuts({QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)});
    // Window context makes the keys work whichever child has the focus, such as the text view. The
    // shortcuts count only once the action is added to the window.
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
    // Web links open in the desktop's browser instead of being loaded into this view.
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

void bringForward(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

void TextWindowController::showWindow()
{
    bringForward(this);
}

HelpWindowController::HelpWindowController(const QString& resource, QWidget* parent)
    : TextWindowController(tr("Vellumcast Help"), resource, parent)
{
}

LicenseAgreementWindowController::LicenseAgreementWindowController(const QString& resource, QWidget* parent)
    : TextWindowController(tr("License Agreement"), resource, parent)
{
    textView()->setReadOnly(true);
    // Set after setReadOnly(), which replaces the interaction flags with its own; in the other
    // order the keyboard selection chosen here would be lost.
    textView()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                        | Qt::LinksAccessibleByMouse);
}

AboutWindowController::AboutWindowController(Contents contents, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("About Vellumcast"));
    const auto plainLabel = [this](const QString& text, const char* name) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        // By default a label guesses the format, so text that looks like HTML would be rendered;
        // as plain text it shows its characters as they are.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    QLabel* name = plainLabel(QStringLiteral("Vellumcast"), "name");
    QFont large = name->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.5);
    name->setFont(large);
    QLabel* version = plainLabel(tr("Version %1").arg(contents.version), "version");

    auto* buttons = new QHBoxLayout;
    auto* license = new QPushButton(tr("License Agreement"), this);
    license->setObjectName(QStringLiteral("license"));
    // Without a function the button stays enabled and a click does nothing.
    connect(license, &QPushButton::clicked, this, [show = std::move(contents.showLicense)] {
        if (show)
            show();
    });
    buttons->addWidget(license);
    // The button needs both a name and an action. The action is tested here, before it is moved
    // into the connection.
    if (!contents.siteName.isEmpty() && contents.openSite) {
        auto* site = new QPushButton(contents.siteName, this);
        site->setObjectName(QStringLiteral("site"));
        connect(site, &QPushButton::clicked, this, std::move(contents.openSite));
        buttons->addWidget(site);
    }
    buttons->addStretch();

    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(version);
    text->addSpacing(12);
    text->addLayout(buttons);
    text->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(text);
    // Wide enough for its title in the window's frame.
    setMinimumWidth(360);
    closeOnStandardKeys(this);
}

} // namespace vc
