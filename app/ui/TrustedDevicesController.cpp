#include "app/ui/TrustedDevicesController.h"

#include "app/ui/InformationWindows.h"
#include "app/ui/LockIcon.h"
#include "support/text/ForeignText.h"

#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vc {

namespace {

constexpr QSize kContentSize(520, 420);
constexpr QSize kMinimumContentSize(420, 300);

QPointer<TrustedDevicesWindow>& standalone()
{
    static QPointer<TrustedDevicesWindow> window;
    return window;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Names come from the network: never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A name from the network may be of any length. Shortened to the room the row has, whole in its
// tool tip, so that one long name never pushes every Forget button out of sight.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_fullText(text)
    {
        setTextFormat(Qt::PlainText);
        // Asks for no width of its own: the row gives it what is left beside the button.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, contentsRect().width());
        if (shown != text())
            setText(shown);
        // A tool tip renders what looks like markup: "<font size=7>" in a name would show huge.
        setToolTip(shown == m_fullText ? QString() : text::plainToolTip(m_fullText));
    }

private:
    QString m_fullText;
};

void makeSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

void scaleFont(QWidget* widget, qreal factor, QFont font)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    widget->setFont(font);
}

QWidget* deviceRow(const TrustedDevicesModel::Row& row, QWidget* parent, std::function<void()> onForget)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(row.identifier());
    auto* layout = new QHBoxLayout(widget);
    layout->setSpacing(12);
    layout->setContentsMargins(0, 2, 0, 2);

    auto* icon = new QLabel(widget);
    icon->setObjectName(QStringLiteral("lock"));
    // In the secondary colour, like the texts beside it.
    icon->setPixmap(lockPixmap(widget->palette().color(QPalette::PlaceholderText), 16, widget->devicePixelRatioF()));
    layout->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString name = QString::fromStdString(row.peer.displayName);
    QLabel* nameLabel = new ElidedLabel(name.isEmpty() ? TrustedDevicesWindow::tr("Unnamed") : name, widget);
    nameLabel->setObjectName(QStringLiteral("name"));
    texts->addWidget(nameLabel);

    const QDate since = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(row.peer.firstSeen.time_since_epoch()).count()).date();
    QLabel* sinceLabel = plainLabel(TrustedDevicesWindow::tr("Trusted since %1").arg(mediumDate(since, QLocale())), widget);
    sinceLabel->setObjectName(QStringLiteral("since"));
    scaleFont(sinceLabel, 0.85, widget->font());
    makeSecondary(sinceLabel);
    texts->addWidget(sinceLabel);

    QLabel* fingerprint = plainLabel(QString::fromStdString(row.peer.fingerprint.shortDisplay(4)), widget);
    fingerprint->setObjectName(QStringLiteral("fingerprint"));
    fingerprint->setToolTip(QString::fromStdString(row.peer.fingerprint.groupedHex()));
    scaleFont(fingerprint, 0.85, QFontDatabase::systemFont(QFontDatabase::FixedFont));
    makeSecondary(fingerprint);
    texts->addWidget(fingerprint);
    // All the room beside the icon and the button, which the name is shortened to.
    layout->addLayout(texts, 1);

    auto* forget = new QPushButton(TrustedDevicesWindow::tr("Forget"), widget);
    forget->setObjectName(QStringLiteral("forget"));
    // Forget does not ask: Return must never land on it, it belongs to Done.
    forget->setAutoDefault(false);
    QObject::connect(forget, &QPushButton::clicked, widget, std::move(onForget));
    layout->addWidget(forget);
    return widget;
}

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    QLabel* header = plainLabel(text, parent);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    return header;
}

} // namespace

// Qt knows a short and a long date form; the medium one (abbreviated month, no weekday) is the
// locale's long form without its weekday and with the month's short name.
QString mediumDate(const QDate& date, const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Arabic-script locales part the weekday with their own comma (U+060C).
    static const QRegularExpression weekday(QStringLiteral("^dddd[,\u060C.\\s]*|[,\u060C\\s]*dddd"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

TrustedDevicesWindow::TrustedDevicesWindow(QWidget* parent)
    : QDialog(parent), m_model([] { QApplication::beep(); })
{
    setWindowTitle(tr("Trusted Devices"));
    closeOnStandardKeys(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    QLabel* explanation = plainLabel(
        tr("Vellumcast remembers the devices it exchanged encrypted documents with, and refuses to send to one that "
           "presents a different identity or no longer uses encryption. Forget a device after it was reset or "
           "reinstalled."),
        this);
    explanation->setWordWrap(true);
    scaleFont(explanation, 0.92, font());
    makeSecondary(explanation);
    layout->addWidget(explanation);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* sections = new QVBoxLayout(list);
    sections->addWidget(sectionHeader(tr("Devices this computer sent documents to"), list));
    m_receivers = new QVBoxLayout;
    sections->addLayout(m_receivers);
    sections->addWidget(sectionHeader(tr("Devices that sent documents to this computer"), list));
    m_senders = new QVBoxLayout;
    sections->addLayout(m_senders);
    sections->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    // A sheet ends on its parent and the standalone window closes: for a dialog both are done().
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    layout->addLayout(buttons);

    setMinimumSize(kMinimumContentSize);
    resize(kContentSize);
    connect(&m_model, &TrustedDevicesModel::rowsChanged, this, &TrustedDevicesWindow::showRows);
    showRows();
}

void TrustedDevicesWindow::showRows()
{
    const auto fill = [this](QVBoxLayout* section, QWidget*& rows, const QList<TrustedDevicesModel::Row>& list,
                             const QString& name) {
        if (rows) {
            // The Forget button that asked for this may still be on its way out of its click.
            rows->setParent(nullptr);
            rows->deleteLater();
        }
        rows = new QWidget;
        rows->setObjectName(name);
        auto* layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (list.isEmpty()) {
            QLabel* none = plainLabel(tr("None"), rows);
            makeSecondary(none);
            layout->addWidget(none);
        }
        for (const TrustedDevicesModel::Row& row : list)
            layout->addWidget(deviceRow(row, rows, [this, row] { m_model.forget(row); }));
        section->addWidget(rows);
    };
    fill(m_receivers, m_receiverRows, m_model.receivers(), QStringLiteral("receivers"));
    fill(m_senders, m_senderRows, m_model.senders(), QStringLiteral("senders"));
}

TrustedDevicesWindow* TrustedDevicesController::presentFrom(QWidget* parentOrNull)
{
    if (TrustedDevicesWindow* open = standalone()) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* window = new TrustedDevicesWindow(parentOrNull ? parentOrNull->window() : nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (parentOrNull) {
        // Not kept: every sheet is made anew, with the lists as they are now.
        window->open();
        return window;
    }
    standalone() = window;
    // Closed means forgotten at once, before the window is deleted: the next request builds anew.
    QObject::connect(window, &QDialog::finished, window, [] { standalone() = nullptr; });
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

TrustedDevicesWindow* TrustedDevicesController::standaloneWindow()
{
    return standalone();
}

} // namespace vc
